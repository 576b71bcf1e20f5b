// The storage and asset routes on the in-memory transport with the storage service on the RAM
// card: the path rule's table, the file manager's round trip, the protected files (refused, left
// as they were), the volume root, uploads without a length, an upload that is cut short (the old
// file stays), a read during an upload (409 at once, the upload goes on) and the asset routes.
#include <gtest/gtest.h>

#include <string>

#include "http_api_assets.h"
#include "http_api_root.h"
#include "http_api_storage.h"
#include "web_server_test_support.h"

namespace {

using web_test::http;
using web_test::kLocal;
using web_test::read_file;
using web_test::Reply;
using web_test::request;
using web_test::StepClient;
using web_test::write_file;

// Each call makes a new World and keeps its pointer in the static array. The ASSERT_LT caps this
// file at eight runs. The setup drops every registered route and registers only the storage and
// asset routes.
template <typename Body>
void run(Body&& body) {
    static web_test::World* worlds[8];
    static size_t runs = 0;
    ASSERT_LT(runs, sizeof worlds / sizeof worlds[0]);
    worlds[runs] = new web_test::World();
    web_test::with_server(
        worlds[runs++],
        [] {
            http_api_root_unregister_all();
            http_api_storage_on_system_start();
            http_api_assets_on_system_start();
        },
        body);
}

// The storage record is opened and closed around each query, so no helper keeps it open.
bool exists(const char* path) {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    const bool e = storage_common_exists(storage, path);
    vesk_record_close(RECORD_STORAGE);
    return e;
}

// The result of the mkdir is ignored.
void mkdir(const char* path) {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    storage_simply_mkdir(storage, path);
    vesk_record_close(RECORD_STORAGE);
}

TEST(WebServerStorage, PathRuleTable) {
    run([] {
        const std::string long_path = "/ext/" + std::string(59, 'a');  // 64 characters
        // A path must be /ext itself or lie inside it. "/extra" shares the prefix but is refused.
        // Dot segments, other volumes and a control character are refused, and %2F is decoded
        // before the check. A missing path parameter, or a path that does not exist, is also 400.
        const struct {
            const char* uri;
            int status;
        } rows[] = {
            {"/api/storage/list?path=/extra", 400},
            {"/api/storage/list?path=/ext/../bkp", 400},
            {"/api/storage/list?path=/ext/./x", 400},
            {"/api/storage/list?path=/bkp", 400},
            {"/api/storage/list?path=%2Fext%2F..%2Fbkp", 400},
            {"/api/storage/list?path=/ext%0a", 400},
            {"/api/storage/list", 400},
            {"/api/storage/list?path=/ext/", 200},
            {"/api/storage/list?path=/ext", 200},
            {"/api/storage/list?path=/ext/nothing", 400},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.uri);
            EXPECT_EQ(request(kLocal, http("GET", row.uri)).status, row.status);
        }
        // A 64-character path is refused, so the length limit is below 64.
        EXPECT_EQ(request(kLocal, http("GET", "/api/storage/list?path=" + long_path)).status, 400);
        EXPECT_EQ(request(kLocal, http("GET", "/api/storage/status")).status, 200);
    });
}

TEST(WebServerStorage, ListReadMkdirRenameRemoveAndEmptyWrite) {
    run([] {
        EXPECT_EQ(request(kLocal, http("POST", "/api/storage/mkdir?path=/ext/t")).status, 200);
        // The body has a NUL in the middle; the length of 11 and the read below show that the
        // whole binary body is kept.
        Reply w = request(kLocal, http("POST", "/api/storage/write?path=/ext/t/a.bin", "",
                                       std::string("hello\0world", 11)));
        EXPECT_EQ(w.status, 200);
        EXPECT_EQ(w.body, "{\"result\":\"OK\"}\n");
        const std::string long_name(70, 'n');
        // The 70-character name is written directly through storage, not through the route. The
        // listing shows it, but reading it through the route gets 400 under the path length rule.
        write_file(("/ext/t/" + long_name).c_str(), "x");
        Reply l = request(kLocal, http("GET", "/api/storage/list?path=/ext/t/"));
        EXPECT_EQ(l.status, 200);
        EXPECT_NE(l.body.find("{\"type\":\"file\",\"name\":\"a.bin\",\"size\":11}"),
                  std::string::npos)
            << l.body;
        EXPECT_NE(l.body.find("\"name\":\"" + long_name + "\""), std::string::npos) << l.body;
        EXPECT_EQ(l.body.back(), '\n');

        Reply r = request(kLocal, http("GET", "/api/storage/read?path=/ext/t/a.bin"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, std::string("hello\0world", 11));
        EXPECT_TRUE(r.has_header("Content-Disposition: attachment; filename=\"a.bin\""));
        EXPECT_TRUE(r.has_header("Content-Type: application/octet-stream"));
        EXPECT_EQ(request(kLocal, http("GET", "/api/storage/read?path=/ext/t/" + long_name)).status,
                  400);

        // A rename may move a file into another directory.
        EXPECT_EQ(request(kLocal,
                          http("POST", "/api/storage/rename?path=/ext/t/a.bin&new_path=/ext/b.bin"))
                      .status,
                  200);
        EXPECT_FALSE(exists("/ext/t/a.bin"));
        EXPECT_EQ(read_file("/ext/b.bin"), std::string("hello\0world", 11));

        // Content-Length 0: an empty file, answered at once.
        Reply e = request(
            kLocal, http("POST", "/api/storage/write?path=/ext/t/empty", "Content-Length: 0\r\n"));
        EXPECT_EQ(e.status, 200);
        EXPECT_TRUE(exists("/ext/t/empty"));
        EXPECT_EQ(read_file("/ext/t/empty"), "");

        // /ext/t still holds the long file and "empty", and the remove succeeds anyway. The second
        // remove gets 400 because the path no longer exists.
        EXPECT_EQ(request(kLocal, http("DELETE", "/api/storage/remove?path=/ext/t")).status, 200);
        EXPECT_FALSE(exists("/ext/t"));
        EXPECT_EQ(request(kLocal, http("DELETE", "/api/storage/remove?path=/ext/t")).status, 400);
    });
}

TEST(WebServerStorage, ProtectedFilesAndTheVolumeRootAreRefusedAndLeftAsTheyWere) {
    run([] {
        write_file("/ext/apps_data/web_server/access.json", "{\"key\":\"secret\"}");
        mkdir("/ext/apps_assets/ca");
        write_file("/ext/apps_assets/ca/cacert.pem", "CA");
        mkdir("/ext/apps_data/wifi");
        write_file("/ext/apps_data/wifi/settings.json", "wifi");
        mkdir("/ext/apps_data/mqtt");
        write_file("/ext/apps_data/mqtt/state.json", "token");
        write_file("/ext/x.json", "evil");
        const struct {
            const char* method;
            const char* uri;
            std::string body;
            int status;
        } rows[] = {
            {"GET", "/api/storage/read?path=/ext/apps_data/web_server/access.json", "", 403},
            {"GET", "/api/storage/read?path=/EXT/Apps_Data/Web_Server/ACCESS.json", "", 400},
            {"GET", "/api/storage/read?path=/ext/apps_data/web_server/ACCESS.JSON", "", 403},
            {"POST", "/api/storage/write?path=/ext/apps_assets/ca/cacert.pem", "evil", 403},
            {"POST",
             "/api/storage/rename?path=/ext/x.json&new_path=/ext/apps_data/wifi/settings.json", "",
             403},
            {"POST", "/api/storage/rename?path=/ext/apps_data&new_path=/ext/open", "", 403},
            {"DELETE", "/api/storage/remove?path=/ext/apps_data/mqtt/state.json", "", 403},
            {"DELETE", "/api/storage/remove?path=/ext/apps_data", "", 403},
            {"POST", "/api/storage/write?path=/ext/.update_session.json", "{}", 403},
            {"GET", "/api/storage/read?path=/ext/.update_session.json", "", 403},
            {"DELETE", "/api/storage/remove?path=/ext", "", 400},
            {"DELETE", "/api/storage/remove?path=/ext/", "", 400},
            {"POST", "/api/storage/rename?path=/ext&new_path=/ext/y", "", 400},
            {"POST", "/api/storage/rename?path=/ext/x.json&new_path=/ext/../bkp/x", "", 400},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.uri);
            EXPECT_EQ(request(kLocal, http(row.method, row.uri, "", row.body)).status, row.status);
        }
        // Every file is unchanged, including /ext/x.json, the source of the refused rename.
        EXPECT_EQ(read_file("/ext/apps_data/web_server/access.json"), "{\"key\":\"secret\"}");
        EXPECT_EQ(read_file("/ext/apps_assets/ca/cacert.pem"), "CA");
        EXPECT_EQ(read_file("/ext/apps_data/wifi/settings.json"), "wifi");
        EXPECT_EQ(read_file("/ext/apps_data/mqtt/state.json"), "token");
        EXPECT_EQ(read_file("/ext/x.json"), "evil");
    });
}

TEST(WebServerStorage, UploadsWithoutLengthOrCutShortLeaveTheOldFile) {
    run([] {
        write_file("/ext/keep.txt", "old");
        Reply chunked = request(kLocal, http("POST", "/api/storage/write?path=/ext/keep.txt",
                                             "Transfer-Encoding: chunked\r\n") +
                                            "3\r\nnew\r\n0\r\n\r\n");
        // A chunked upload gets 411 and its connection is closed, so the chunked body is never
        // written.
        EXPECT_EQ(chunked.status, 411);
        EXPECT_TRUE(chunked.closed);
        EXPECT_EQ(read_file("/ext/keep.txt"), "old");

        StepClient cut;
        cut.send(http("POST", "/api/storage/write?path=/ext/keep.txt", "Content-Length: 10\r\n") +
                 "new");
        // The client drops after 3 of the 10 announced bytes. The old content stays, and no
        // keep.txt.part file is left behind.
        cut.drop();
        EXPECT_EQ(read_file("/ext/keep.txt"), "old");
        EXPECT_FALSE(exists("/ext/keep.txt.part"));

        // More than announced: the rest is dropped.
        Reply over = request(
            kLocal, http("POST", "/api/storage/write?path=/ext/keep.txt", "Content-Length: 3\r\n") +
                        "newXYZ");
        // Only the 3 announced bytes are written; the extra "XYZ" is dropped.
        EXPECT_EQ(over.status, 200);
        EXPECT_EQ(read_file("/ext/keep.txt"), "new");
    });
}

TEST(WebServerStorage, AReadDuringItsUploadAnswers409AndTheUploadCompletes) {
    run([] {
        write_file("/ext/f.bin", "old");
        StepClient up;
        // The upload stops after 4 of its 8 bytes, so it is still open for the requests below.
        up.send(http("POST", "/api/storage/write?path=/ext/f.bin", "Content-Length: 8\r\n") +
                "1234");
        EXPECT_EQ(request(kLocal, http("GET", "/api/storage/read?path=/ext/f.bin")).status, 409);
        Reply second = request(kLocal, http("POST", "/api/storage/write?path=/ext/f.bin", "", "x"));
        EXPECT_EQ(second.status, 409);
        // Removing the volume root is 400 whether or not an upload is running, because of the root
        // rule.
        EXPECT_EQ(request(kLocal, http("DELETE", "/api/storage/remove?path=/ext")).status, 400);
        up.send("5678");
        // The 200 arrives only after the remaining 4 bytes are sent, and it goes to the uploading
        // client.
        EXPECT_NE(up.got.find("HTTP/1.1 200"), std::string::npos) << up.got;
        up.drop();
        EXPECT_EQ(read_file("/ext/f.bin"), "12345678");
    });
}

TEST(WebServerAssets, UploadDeleteAndRefusals) {
    run([] {
        // Starting the asset routes leaves /ext/assets in place.
        EXPECT_TRUE(exists("/ext/assets"));
        Reply up = request(
            kLocal, http("POST", "/api/assets/upload?app_id=clock&file=face.png", "", "PNGDATA"));
        EXPECT_EQ(up.status, 200);
        EXPECT_EQ(read_file("/ext/assets/clock/face.png"), "PNGDATA");

        const struct {
            const char* method;
            const char* uri;
            int status;
        } rows[] = {
            {"POST", "/api/assets/upload?app_id=clock", 400},
            {"POST", "/api/assets/upload?app_id=..&file=x", 400},
            {"POST", "/api/assets/upload?app_id=a%2Fb&file=x", 400},
            {"POST", "/api/assets/upload?app_id=clock&file=..", 400},
            {"DELETE", "/api/assets/upload?app_id=..", 400},
            {"DELETE", "/api/assets/upload", 400},
            {"DELETE", "/api/assets/upload?app_id=nobody", 500},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.uri);
            Reply r = request(kLocal, http(row.method, row.uri, "", "body"));
            EXPECT_EQ(r.status, row.status);
            // A refused upload closes its connection rather than reading the rest of the body.
            if (row.status == 400 && std::string(row.method) == "POST") {
                EXPECT_TRUE(r.closed);
            }
        }
        EXPECT_EQ(request(kLocal, http("DELETE", "/api/assets/upload?app_id=nobody")).body,
                  "{\"error\":\"Assets missing\"}\n");
        // Deleting an app_id removes its whole folder under /ext/assets.
        EXPECT_EQ(request(kLocal, http("DELETE", "/api/assets/upload?app_id=clock")).status, 200);
        EXPECT_FALSE(exists("/ext/assets/clock"));
    });
}

}  // namespace
