#include "net/TestPki.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ondrava::test {
namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

Owned<EVP_PKEY> newKey() {
    Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    check(extension != nullptr, "extension");
    check(X509_add_ext(cert, extension.get(), -1) == 1, "add extension");
}

Owned<X509> newCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                           bool authority, const std::vector<std::string>& altNames,
                           Validity validity = Validity::current) {
    static long serial = 1;
    Owned<X509> cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    const bool expired = validity == Validity::expired;
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -2 * 24 * 3600 : -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -24 * 3600 : 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const auto* cn = reinterpret_cast<const unsigned char*>(commonName.c_str());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage,
                 authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    if (!authority) addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    if (!altNames.empty()) {
        std::string list;
        for (const auto& altName : altNames) list += (list.empty() ? "" : ",") + altName;
        addExtension(cert.get(), signer, NID_subject_alt_name, list);
    }
    check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

std::string drain(BIO* bio) {
    std::string out(BIO_ctrl_pending(bio), '\0');
    const int n = BIO_read(bio, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

TestCertificate pem(X509* cert, EVP_PKEY* key) {
    Owned<BIO> certBio(BIO_new(BIO_s_mem()));
    Owned<BIO> keyBio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(certBio.get(), cert) == 1, "write certificate");
    check(PEM_write_bio_PrivateKey(keyBio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
    return {drain(certBio.get()), drain(keyBio.get())};
}

}  // namespace

TestCertificate selfSignedCertificate(const std::vector<std::string>& altNames) {
    auto key = newKey();
    auto cert = newCertificate(key.get(), "localhost", nullptr, nullptr, false, altNames);
    return pem(cert.get(), key.get());
}

TestPki certificateAuthorityAndServer(const std::vector<std::string>& altNames, Validity validity) {
    auto caKey = newKey();
    auto ca = newCertificate(caKey.get(), "Ondrava Test CA", nullptr, nullptr, true, {});
    auto serverKey = newKey();
    auto server =
        newCertificate(serverKey.get(), "Ondrava test server", ca.get(), caKey.get(), false, altNames, validity);
    return {pem(ca.get(), caKey.get()), pem(server.get(), serverKey.get())};
}

}  // namespace ondrava::test
