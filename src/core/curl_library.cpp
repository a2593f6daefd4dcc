// libcurl is opened on the program's first network call, not when it starts: with the TLS,
// HTTP/2, LDAP and Kerberos libraries it brings, loading it cost every process some 5 ms
// before main, the command-line tool answering a card scan among them. The functions below
// stand in for the ones our HTTP code calls and forward to the library once it is open; if it
// cannot be opened, each fails the way libcurl reports that it could not start.
#include <curl/curl.h>

#include <cstdarg>

#include "core/system_library.h"

namespace {

// libcurl has kept this ABI name since 7.16.
constexpr const char* kLibrary = "libcurl.so.4";

#define LUMRA_CURL_FUNCTIONS(X) \
    X(curl_global_init)         \
    X(curl_easy_init)           \
    X(curl_easy_cleanup)        \
    X(curl_easy_reset)          \
    X(curl_easy_setopt)         \
    X(curl_easy_getinfo)        \
    X(curl_easy_perform)        \
    X(curl_easy_strerror)       \
    X(curl_share_init)          \
    X(curl_share_setopt)        \
    X(curl_share_cleanup)       \
    X(curl_slist_append)        \
    X(curl_slist_free_all)      \
    X(curl_mime_init)           \
    X(curl_mime_addpart)        \
    X(curl_mime_name)           \
    X(curl_mime_filename)       \
    X(curl_mime_type)           \
    X(curl_mime_data_cb)        \
    X(curl_mime_free)           \
    X(curl_url)                 \
    X(curl_url_set)             \
    X(curl_url_get)             \
    X(curl_url_cleanup)         \
    X(curl_url_strerror)        \
    X(curl_free)

struct CurlLibrary {
    LUMRA_LIBRARY_FUNCTIONS(LUMRA_CURL_FUNCTIONS)
};

// Null when the library or one of its functions is missing.
const CurlLibrary* curl_library() {
    static const auto table = lumra::core::open_system_library<CurlLibrary>(kLibrary);
    return table ? &*table : nullptr;
}

constexpr const char* kMissing = "network library failed to load";

}  // namespace

#define LUMRA_CURL_FORWARD(ret, name, fallback, params, args) \
    extern "C" ret name params {                              \
        const CurlLibrary* l = curl_library();                \
        if (l == nullptr) return fallback;                    \
        return l->name args;                                  \
    }

LUMRA_CURL_FORWARD(CURLcode, curl_global_init, CURLE_FAILED_INIT, (long flags), (flags))
LUMRA_CURL_FORWARD(CURL*, curl_easy_init, nullptr, (void), ())
LUMRA_CURL_FORWARD(void, curl_easy_cleanup, (void)0, (CURL * c), (c))
LUMRA_CURL_FORWARD(void, curl_easy_reset, (void)0, (CURL * c), (c))
LUMRA_CURL_FORWARD(CURLcode, curl_easy_perform, CURLE_FAILED_INIT, (CURL * c), (c))
LUMRA_CURL_FORWARD(const char*, curl_easy_strerror, kMissing, (CURLcode code), (code))
LUMRA_CURL_FORWARD(CURLSH*, curl_share_init, nullptr, (void), ())
LUMRA_CURL_FORWARD(CURLSHcode, curl_share_cleanup, CURLSHE_INVALID, (CURLSH * s), (s))
LUMRA_CURL_FORWARD(curl_slist*, curl_slist_append, nullptr, (curl_slist * list, const char* s),
                   (list, s))
LUMRA_CURL_FORWARD(void, curl_slist_free_all, (void)0, (curl_slist * list), (list))
LUMRA_CURL_FORWARD(curl_mime*, curl_mime_init, nullptr, (CURL * c), (c))
LUMRA_CURL_FORWARD(curl_mimepart*, curl_mime_addpart, nullptr, (curl_mime * m), (m))
LUMRA_CURL_FORWARD(CURLcode, curl_mime_name, CURLE_FAILED_INIT, (curl_mimepart * p, const char* n),
                   (p, n))
LUMRA_CURL_FORWARD(CURLcode, curl_mime_filename, CURLE_FAILED_INIT,
                   (curl_mimepart * p, const char* n), (p, n))
LUMRA_CURL_FORWARD(CURLcode, curl_mime_type, CURLE_FAILED_INIT, (curl_mimepart * p, const char* t),
                   (p, t))
LUMRA_CURL_FORWARD(CURLcode, curl_mime_data_cb, CURLE_FAILED_INIT,
                   (curl_mimepart * p, curl_off_t size, curl_read_callback read,
                    curl_seek_callback seek, curl_free_callback free_arg, void* arg),
                   (p, size, read, seek, free_arg, arg))
LUMRA_CURL_FORWARD(void, curl_mime_free, (void)0, (curl_mime * m), (m))
LUMRA_CURL_FORWARD(CURLU*, curl_url, nullptr, (void), ())
LUMRA_CURL_FORWARD(CURLUcode, curl_url_set, CURLUE_OUT_OF_MEMORY,
                   (CURLU * u, CURLUPart what, const char* part, unsigned int flags),
                   (u, what, part, flags))
LUMRA_CURL_FORWARD(CURLUcode, curl_url_get, CURLUE_OUT_OF_MEMORY,
                   (CURLU * u, CURLUPart what, char** part, unsigned int flags),
                   (u, what, part, flags))
LUMRA_CURL_FORWARD(void, curl_url_cleanup, (void)0, (CURLU * u), (u))
LUMRA_CURL_FORWARD(const char*, curl_url_strerror, kMissing, (CURLUcode code), (code))
LUMRA_CURL_FORWARD(void, curl_free, (void)0, (void* p), (p))

#undef LUMRA_CURL_FORWARD

// The three calls that take one value of a type the option decides: the value is read as
// libcurl itself reads it and passed on unchanged.
extern "C" CURLcode curl_easy_setopt(CURL* c, CURLoption option, ...) {
    const CurlLibrary* l = curl_library();
    if (l == nullptr) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = l->curl_easy_setopt(c, option, va_arg(ap, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        rc = l->curl_easy_setopt(c, option, va_arg(ap, curl_off_t));
    } else {
        // Data, strings, lists, callbacks and blobs all travel as pointers.
        rc = l->curl_easy_setopt(c, option, va_arg(ap, void*));
    }
    va_end(ap);
    return rc;
}

extern "C" CURLcode curl_easy_getinfo(CURL* c, CURLINFO info, ...) {
    const CurlLibrary* l = curl_library();
    if (l == nullptr) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, info);
    const CURLcode rc = l->curl_easy_getinfo(c, info, va_arg(ap, void*));
    va_end(ap);
    return rc;
}

extern "C" CURLSHcode curl_share_setopt(CURLSH* s, CURLSHoption option, ...) {
    const CurlLibrary* l = curl_library();
    if (l == nullptr) return CURLSHE_NOT_BUILT_IN;
    va_list ap;
    va_start(ap, option);
    CURLSHcode rc;
    if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
        rc = l->curl_share_setopt(s, option, va_arg(ap, int));
    } else {
        rc = l->curl_share_setopt(s, option, va_arg(ap, void*));
    }
    va_end(ap);
    return rc;
}
