#include "server/upstream/trust_store.hpp"

#include "server/upstream/ca_bundle.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>

namespace brenvik {

namespace {

struct Store {
    X509_STORE* store = X509_STORE_new();
    std::size_t count = 0;
};

// Never freed: connections of the pool may hold it until the process ends. A bundle that
// cannot be read leaves the store empty, and every TLS peer is then refused.
const Store& builtin_store() {
    static const Store s = [] {
        Store built;
        if (!built.store || CA_BUNDLE_PEM.size() > INT_MAX) return built;
        BIO* bio = BIO_new_mem_buf(CA_BUNDLE_PEM.data(), static_cast<int>(CA_BUNDLE_PEM.size()));
        STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
        for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
            const X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (info->x509 && X509_STORE_add_cert(built.store, info->x509) == 1) ++built.count;
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
        BIO_free(bio);
        return built;
    }();
    return s;
}

// Called by curl for each new TLS connection, after its own certificate options: the
// context's store, empty since CAINFO and CAPATH are unset, gives way to the built-in one.
CURLcode use_builtin_store(CURL*, void* ssl_ctx, void*) {
    X509_STORE* store = builtin_store().store;
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

}  // namespace

void trust_builtin_authorities(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &use_builtin_store);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

std::size_t builtin_authority_count() { return builtin_store().count; }

}  // namespace brenvik
