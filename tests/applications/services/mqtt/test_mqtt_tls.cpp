// The broker connection's TLS and the TLS port under it:
// - the CA loading rule on chains (absent, empty, "*", PEM with its zero counted, DER, garbage);
// - the session's I/O codes over a scripted transport;
// - the port's client, with a key that signs through a function as the co-processor's does,
//   against `openssl s_server -tls1_3 -Verify 2` on the host's loopback: the handshake with ALPN
//   "mqtt", the client's chain verified by the server and one signature over the 130-byte
//   CertificateVerify content; then a TLS 1.2 server, a server asking for SHA-384 only, server
//   certificates for another name, from another CA and expired, an empty CA chain, a refused
//   signature, and peers that close or answer garbage in mid-handshake.
// The certificates are made by the test with openssl; the device's chain is the co-processor
// model's (slot 1 issued by slot 0). Each server is its own process, ended by its owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <thread>
#include <vector>

#include <mongoose.h>
#include <mongoose_memory_io.h>
#include <vesk/core/memmgr.h>
#include <mqtt_tls.h>

#include "firmware_test_support.h"
#include "host_test_support.h"
#include "log_capture_support.h"

using testing::HasSubstr;
using vesk_test::CommandResult;
using vesk_test::run_command;
using vesk_test::shell_quote;
using Peer = vesk_test::PeerProcess;

namespace {

const std::string kKeys = VESK_COPROC_KEYS_DIR;

std::string read_text(const std::string& path) {
    const std::vector<uint8_t> bytes = vesk_test::read_whole_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The test's PKI in a folder of its own: the device's CA (slot 0) as PEM, a broker CA with
// broker certificates for "broker.test" and 127.0.0.1, for another name, expired, and one from
// another CA.
struct Pki {
    vesk_test::HostTempDir dir{"mqtt_tls_pki"};
    bool made = false;

    Pki() {
        const std::string q = shell_quote(dir.path());
        const std::string script =
            "set -e; cd " + q +
            "; k() { openssl ecparam -name prime256v1 -genkey -noout -out $1; };"
            " ca() { k $1.key; openssl req -new -x509 -key $1.key -subj \"/CN=$2\" -days 30"
            " -out $1.pem; };"
            " leaf() { k $1.key; openssl req -new -key $1.key -subj /CN=broker -out $1.csr;"
            " printf 'subjectAltName=%s\\n' \"$3\" > $1.ext; openssl x509 -req -in $1.csr -CA"
            " $2.pem -CAkey $2.key -CAcreateserial -days $4 -extfile $1.ext -out $1.pem"
            " 2>/dev/null; };"
            " ca root 'Test Broker Root'; ca other 'Other Root';"
            " leaf broker root 'DNS:broker.test,IP:127.0.0.1' 30;"
            " leaf wrongname root 'DNS:other.test' 30;"
            " leaf expired root 'DNS:broker.test,IP:127.0.0.1' -1;"
            " leaf foreign other 'DNS:broker.test,IP:127.0.0.1' 30;"
            " openssl x509 -inform DER -in " +
            shell_quote(kKeys + "/coproc_slot0_cert.der") +
            " -out devca.pem;"
            " openssl x509 -in root.pem -outform DER -out root.der;"
            " cat root.pem other.pem > two.pem";
        const CommandResult r = run_command(script);
        made = r.status == 0;
        EXPECT_TRUE(made) << r.output;
    }
    std::string file(const char* name) const { return dir.file(name); }
};

Pki& pki() {
    static Pki p;
    return p;
}

// The CA loading rule.
TEST(MqttTls, CaLoadingRule) {
    ASSERT_TRUE(pki().made);
    const std::string pem = read_text(pki().file("root.pem"));
    const std::string two = read_text(pki().file("two.pem"));
    const std::string der = read_text(pki().file("root.der"));
    ASSERT_NE(der.find('\0'), std::string::npos);  // DER holds zero bytes: its length is given
    struct Case {
        const char* name;
        const std::string* text;  // null: absent
        int result;               // 0 or the failure code
        size_t count;
    };
    static const std::string empty, star = "*", garbage = "hello, not a certificate",
                                    bad_pem =
                                        "-----BEGIN CERTIFICATE-----\nAAAA\n"
                                        "-----END CERTIFICATE-----\n";
    const Case cases[] = {
        {"absent", nullptr, 0, 0},
        {"empty", &empty, 0, 0},
        {"star", &star, 0, 0},
        {"pem", &pem, 0, 1},
        {"two pem", &two, 0, 2},
        {"der", &der, 0, 1},
        {"garbage", &garbage, MG_TLS_ERR_X509_INVALID_FORMAT, 0},
        {"bad pem", &bad_pem, MG_TLS_ERR_X509_INVALID_FORMAT, 0},
    };
    static vesk_test::LogCapture log;
    log.size = 0;
    static std::vector<std::pair<int, size_t>> got;
    got.clear();
    static const Case* table = cases;
    static size_t n = std::size(cases);
    vesk_test::run_firmware([] {
        vesk_log_add_handler({vesk_test::LogCapture::handler, &log});
        for (size_t i = 0; i < n; ++i) {
            struct mg_tls_certs* ca = mg_tls_certs_new();
            const std::string* t = table[i].text;
            const int r = tls_load_ca(ca, t ? t->c_str() : nullptr, t ? t->size() : 0);
            got.emplace_back(r, mg_tls_certs_count(ca));
            mg_tls_certs_free(ca);
        }
        // Another hash than SHA-256 for the co-processor's key.
        uint8_t sig[80];
        size_t len = 0;
        got.emplace_back(tls_pk_sign_917(nullptr, MG_TLS_MD_SHA384, sig, 0, sig, sizeof sig, &len),
                         0);
    });
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(got[i].first, cases[i].result) << cases[i].name;
        EXPECT_EQ(got[i].second, cases[i].count) << cases[i].name;
    }
    EXPECT_EQ(got[n].first, MG_TLS_ERR_FEATURE_UNAVAILABLE);
    EXPECT_THAT(log.text(), HasSubstr("Cert parse error -0x2180"));
    EXPECT_THAT(log.text(), HasSubstr("Unsupported MD algorithm 0x0A"));
}

// The session's I/O over a transport that answers what the case says.
long g_scripted = 0;
long scripted_send(struct mg_connection*, const void*, size_t) {
    return g_scripted;
}
long scripted_recv(struct mg_connection*, void*, size_t) {
    return g_scripted;
}

TEST(MqttTls, SessionIoCodes) {
    struct mg_transport transport {};
    transport.send = scripted_send;
    transport.recv = scripted_recv;
    struct mg_mgr mgr;
    mg_mgr_init_transport(&mgr, &transport, nullptr);
    struct mg_connection c {};
    c.mgr = &mgr;
    const struct {
        long transport;
        int send, recv;
    } cases[] = {
        {MG_IO_RESET, -0x0050, -0x0050},
        {MG_IO_WAIT, -0x6880, -0x6900},
        {MG_IO_ERR, -0x004E, -0x004C},
        {-7, -0x004E, -0x004C},
        {0, 0, 0},
        {17, 17, 17},
    };
    uint8_t buf[32] = {};
    for (const auto& k : cases) {
        g_scripted = k.transport;
        EXPECT_EQ(mg_tls_net_send(&c, buf, sizeof buf), k.send) << k.transport;
        EXPECT_EQ(mg_tls_net_recv(&c, buf, sizeof buf), k.recv) << k.transport;
    }
}

// A TCP connection to 127.0.0.1:port, tried until the peer listens (bounded): -1 for none.
int connect_loopback(uint16_t port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            return fd;
        }
        close(fd);
        poll(nullptr, 0, 50);  // bounded: five seconds in all for the peer to listen
    }
    return -1;
}

int sock_send(void* context, const uint8_t* buf, size_t len) {
    const ssize_t n = send(*static_cast<int*>(context), buf, len, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    return errno == EAGAIN ? MG_TLS_ERR_WANT_WRITE : MG_TLS_ERR_NET_CONN_RESET;
}

int sock_recv(void* context, uint8_t* buf, size_t len) {
    const ssize_t n = recv(*static_cast<int*>(context), buf, len, 0);
    if (n >= 0) return static_cast<int>(n);
    return errno == EAGAIN ? MG_TLS_ERR_WANT_READ : MG_TLS_ERR_NET_CONN_RESET;
}

// The co-processor's part: SHA-256 over the message, ECDSA with the slot 1 key (DER).
struct Signer {
    int refuse = 0;  // a code to answer instead
    std::vector<size_t> lengths;
    std::vector<int> hashes;
};

int sign_like_917(void* context, int md, const uint8_t* message, size_t len, uint8_t* signature,
                  size_t size, size_t* signature_len) {
    auto* s = static_cast<Signer*>(context);
    s->lengths.push_back(len);
    s->hashes.push_back(md);
    if (md != MG_TLS_MD_SHA256) return MG_TLS_ERR_FEATURE_UNAVAILABLE;
    if (s->refuse != 0) return s->refuse;
    FILE* f = fopen((kKeys + "/coproc_slot1_key.pem").c_str(), "r");
    EVP_PKEY* key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t out = size;
    const bool ok = key && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestSign(ctx, signature, &out, message, len) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) return MG_TLS_ERR_INTERNAL_ERROR;
    *signature_len = out;
    return 0;
}

struct Outcome {
    int result = 1;
    std::string alpn;
};

// One client handshake over fd: the device's chain from the model's slots, a key that signs
// through `signer`, the CA text given, the host name given.
Outcome handshake(int fd, const std::string& ca_pem, const char* host, Signer* signer) {
    Outcome o;
    struct mg_tls_certs* ca = mg_tls_certs_new();
    struct mg_tls_certs* own = mg_tls_certs_new();
    struct mg_tls_key* key = mg_tls_key_new();
    struct mg_tls_config* conf = mg_tls_config_new();
    struct mg_tls_session* s = mg_tls_session_new();
    static const char* const alpn[] = {"mqtt", nullptr};
    static const mg_tls_key_sign_message type = {"ECDSA_917", 256, sign_like_917};
    EXPECT_EQ(mg_tls_config_defaults(conf, true), 0);
    mg_tls_config_versions(conf, MG_TLS_VERSION_1_3, MG_TLS_VERSION_1_3);
    EXPECT_EQ(mg_tls_config_alpn(conf, alpn), 0);
    if (!ca_pem.empty()) {
        EXPECT_EQ(mg_tls_certs_parse(ca, reinterpret_cast<const uint8_t*>(ca_pem.c_str()),
                                     ca_pem.size() + 1),
                  0);
    }
    mg_tls_config_ca_chain(conf, ca);
    mg_tls_config_verify_required(conf, true);
    for (const char* slot : {"/coproc_slot1_cert.der", "/coproc_slot0_cert.der"}) {
        const std::vector<uint8_t> der = vesk_test::read_whole_file(kKeys + slot);
        EXPECT_EQ(mg_tls_certs_parse_der(own, der.data(), der.size()), 0);
    }
    EXPECT_EQ(mg_tls_key_setup_sign_message(key, &type, signer), 0);
    EXPECT_EQ(mg_tls_config_own_cert(conf, own, key), 0);
    EXPECT_EQ(mg_tls_session_setup(s, conf), 0);
    EXPECT_EQ(mg_tls_session_hostname(s, host), 0);
    mg_tls_session_bio(s, &fd, sock_send, sock_recv);
    for (int step = 0; step < 400; ++step) {
        o.result = mg_tls_session_handshake(s);
        if (o.result != MG_TLS_ERR_WANT_READ && o.result != MG_TLS_ERR_WANT_WRITE) break;
        pollfd p{fd, static_cast<short>(o.result == MG_TLS_ERR_WANT_READ ? POLLIN : POLLOUT), 0};
        poll(&p, 1, 50);  // bounded: 20 s in all
    }
    if (o.result == 0) {
        const char* name = mg_tls_session_alpn(s);
        o.alpn = name ? name : "";
        const char hello[] = "hello\n";
        mg_tls_session_write(s, reinterpret_cast<const uint8_t*>(hello), sizeof hello - 1);
    }
    mg_tls_session_free(s);
    mg_tls_config_free(conf);
    mg_tls_key_free(key);
    mg_tls_certs_free(own);
    mg_tls_certs_free(ca);
    return o;
}

std::string s_server(uint16_t port, const char* cert, const std::string& extra) {
    const Pki& p = pki();
    return "openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -naccept 1 -Verify 2 " +
           "-CAfile " + shell_quote(p.file("devca.pem")) + " -cert " +
           shell_quote(p.file((std::string(cert) + ".pem").c_str())) + " -key " +
           shell_quote(p.file((std::string(cert) + ".key").c_str())) + " -alpn mqtt " + extra;
}

TEST(MqttTls, PortAgainstOpensslServer) {
    ASSERT_TRUE(pki().made);
    const std::string root = read_text(pki().file("root.pem"));
    struct Case {
        const char* name;
        const char* cert;
        std::string options;
        std::string ca;
        const char* host;
        int refuse;
        int result;
    };
    const Case cases[] = {
        {"good", "broker", "-tls1_3", root, "broker.test", 0, 0},
        {"by address", "broker", "-tls1_3", root, "127.0.0.1", 0, 0},
        {"tls 1.2 only", "broker", "-tls1_2", root, "broker.test", 0,
         MG_TLS_ERR_BAD_PROTOCOL_VERSION},
        {"sha-384 only", "broker", "-tls1_3 -client_sigalgs ECDSA+SHA384", root, "broker.test", 0,
         MG_TLS_ERR_FEATURE_UNAVAILABLE},
        {"other name", "wrongname", "-tls1_3", root, "broker.test", 0,
         MG_TLS_ERR_X509_CERT_VERIFY_FAILED},
        {"other CA", "foreign", "-tls1_3", root, "broker.test", 0,
         MG_TLS_ERR_X509_CERT_VERIFY_FAILED},
        {"expired", "expired", "-tls1_3", root, "broker.test", 0,
         MG_TLS_ERR_X509_CERT_VERIFY_FAILED},
        {"empty CA", "broker", "-tls1_3", "", "broker.test", 0, MG_TLS_ERR_X509_CERT_VERIFY_FAILED},
        {"refused signature", "broker", "-tls1_3", root, "broker.test", MG_TLS_ERR_INTERNAL_ERROR,
         MG_TLS_ERR_INTERNAL_ERROR},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const uint16_t port = vesk_test::free_loopback_port();
        const std::string out = pki().file("server.out");
        Peer server("exec " + s_server(port, k.cert, k.options), out);
        const int fd = connect_loopback(port);
        ASSERT_GE(fd, 0) << read_text(out);
        Signer signer;
        signer.refuse = k.refuse;
        const Outcome o = handshake(fd, k.ca, k.host, &signer);
        EXPECT_EQ(o.result, k.result) << "-0x" << std::hex << -o.result << "\n" << read_text(out);
        if (k.result == 0) {
            EXPECT_EQ(o.alpn, "mqtt");
            // One signature, of the client's CertificateVerify content, with SHA-256.
            EXPECT_EQ(signer.lengths, std::vector<size_t>{130});
            EXPECT_EQ(signer.hashes, std::vector<int>{MG_TLS_MD_SHA256});
            // The server read the plain line, so it verified the client's chain first.
            for (int i = 0; i < 100 && read_text(out).find("hello") == std::string::npos; ++i) {
                poll(nullptr, 0, 50);  // bounded: five seconds for the server's output
            }
            const std::string log = read_text(out);
            EXPECT_THAT(log, HasSubstr("depth=1 CN = Co-processor model CA"));
            EXPECT_THAT(log, HasSubstr("verify return:1"));
            EXPECT_THAT(log, HasSubstr("hello"));
        }
        if (k.result == MG_TLS_ERR_FEATURE_UNAVAILABLE) {
            EXPECT_EQ(signer.hashes, std::vector<int>{MG_TLS_MD_SHA384});
        }
        close(fd);
    }
}

// Peers that break the handshake: one that closes at once, one that answers garbage. The
// handshake fails with a code; nothing crashes.
TEST(MqttTls, PortSurvivesBrokenPeers) {
    ASSERT_TRUE(pki().made);
    const std::string root = read_text(pki().file("root.pem"));
    static const char kShortRecord[] = "\x16\x03\x03\x00\x05\x02\x00\x00\x01\x00";
    const std::string replies[] = {
        std::string(),                                       // closed in mid-handshake
        std::string("HTTP/1.1 400 Bad Request\r\n\r\n"),     // no TLS at all
        std::string(kShortRecord, sizeof kShortRecord - 1),  // a ServerHello cut short
    };
    for (const std::string& reply : replies) {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
        std::thread peer([listener, &reply] {
            const int fd = accept(listener, nullptr, nullptr);
            char hello[4096];
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) == 1) (void)!recv(fd, hello, sizeof hello, 0);
            (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(fd);
        });
        const int fd = connect_loopback(ntohs(a.sin_port));
        ASSERT_GE(fd, 0);
        Signer signer;
        const Outcome o = handshake(fd, root, "broker.test", &signer);
        EXPECT_LT(o.result, 0);
        EXPECT_NE(o.result, MG_TLS_ERR_WANT_READ);
        EXPECT_TRUE(signer.lengths.empty());
        peer.join();
        close(fd);
        close(listener);
    }
}

// The layer's TLS client on the in-memory transport against a peer of the same manager that
// reads the ClientHello and then closes, or answers a record cut short: the connection fails
// with "TLS handshake failed", and once the manager is freed the heap is back where it was.
struct HandshakeRun {
    char error[128];  // outside the firmware's heap
    bool handshake_done = false;
    bool closed = false;
    size_t leaked = 0;
    bool answer_garbage = false;
};
HandshakeRun g_run;
std::string g_root;

void broken_server(struct mg_connection* c, int ev, void*) {
    if (ev != MG_EV_READ) return;
    if (g_run.answer_garbage) {
        static const uint8_t kCut[] = {0x16, 0x03, 0x03, 0x00, 0x40, 0x02, 0x00};
        mg_send(c, kCut, sizeof kCut);
        c->is_draining = 1;
    } else {
        c->is_closing = 1;
    }
}

void tls_client(struct mg_connection* c, int ev, void* ev_data) {
    if (ev == MG_EV_CONNECT) {
        struct mg_tls_opts opts = {mg_str(g_root.c_str()), mg_str("broker.test")};
        mg_tls_init(c, &opts);
    } else if (ev == MG_EV_ERROR) {
        snprintf(g_run.error, sizeof g_run.error, "%s", static_cast<const char*>(ev_data));
    } else if (ev == MG_EV_TLS_HS) {
        g_run.handshake_done = true;
    } else if (ev == MG_EV_CLOSE) {
        g_run.closed = true;
    }
}

TEST(MqttTls, HandshakeCutShortReturnsItsMemory) {
    ASSERT_TRUE(pki().made);
    g_root = read_text(pki().file("root.pem"));
    for (bool garbage : {false, true}) {
        SCOPED_TRACE(garbage ? "garbage" : "closed");
        g_run = HandshakeRun{};
        g_run.answer_garbage = garbage;
        vesk_test::run_firmware([] {
            const size_t before = memmgr_get_free_heap();
            struct mg_memory_net* net = mg_memory_net_alloc();
            struct mg_mgr mgr;
            mg_mgr_init_transport(&mgr, mg_memory_transport(), net);
            mg_listen(&mgr, "tcp://127.0.0.1:8883", broken_server, nullptr);
            mg_connect(&mgr, "tcp://127.0.0.1:8883", tls_client, nullptr);
            for (int i = 0; i < 200 && !g_run.closed; ++i) mg_mgr_poll(&mgr, 0);
            mg_mgr_free(&mgr);
            mg_memory_net_free(net);
            g_run.leaked = before - memmgr_get_free_heap();
        });
        EXPECT_TRUE(g_run.closed);
        EXPECT_FALSE(g_run.handshake_done);
        EXPECT_THAT(std::string(g_run.error), HasSubstr("TLS handshake failed -0x"));
        EXPECT_EQ(g_run.leaked, 0u);
    }
}

}  // namespace
