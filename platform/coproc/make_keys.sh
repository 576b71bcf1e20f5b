#!/bin/sh
# Makes the co-processor model's key material in <dir>: a CA (its certificate is slot 0) and a
# P-256 key for slot 1 with a certificate the CA issued. Run by the build; nothing of it is kept
# in the sources.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
openssl ecparam -name prime256v1 -genkey -noout -out ca_key.pem
openssl req -new -x509 -key ca_key.pem -sha256 -days 3650 -subj "/CN=Co-processor model CA" \
    -out ca_cert.pem
openssl ecparam -name prime256v1 -genkey -noout -out coproc_slot1_key.pem
openssl req -new -key coproc_slot1_key.pem -sha256 -subj "/CN=Co-processor model device" \
    -out slot1.csr
openssl x509 -req -in slot1.csr -CA ca_cert.pem -CAkey ca_key.pem -CAcreateserial -sha256 \
    -days 3650 -out slot1_cert.pem 2>/dev/null
openssl x509 -in ca_cert.pem -outform DER -out coproc_slot0_cert.der
openssl x509 -in slot1_cert.pem -outform DER -out coproc_slot1_cert.der
openssl ec -in coproc_slot1_key.pem -pubout -out coproc_slot1_pub.pem 2>/dev/null
rm -f slot1.csr ca_cert.srl
