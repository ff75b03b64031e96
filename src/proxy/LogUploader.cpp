/*
 * Sends one body as a blocking HTTP POST on a fresh curl handle and returns either the HTTP status
 * or the reason no answer came. While the transfer runs, curl calls back to drop the reply body
 * and to poll the caller's cancel flag. The constructor does curl's global setup, so it comes
 * before any handle is made.
 */
#include "LogUploader.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Claiming the full size tells curl the data was consumed; a smaller count would abort the
// transfer.
size_t discardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// A nonzero result makes curl abort, which post returns as status 0 with curl's error text.
int checkCancel(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

} // namespace

LogUploader::LogUploader()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

LogUploader::Answer LogUploader::post(const QString& address, const QString& user, const QString& password,
    const QByteArray& body, const std::atomic<bool>& cancel, std::chrono::seconds timeout) const
{
    std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
    if (!handle)
        return {0, QStringLiteral("cannot make an HTTP request")};
    const QByteArray url = address.toUtf8();
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    // The empty value removes this header, so curl does not wait for a "100 Continue" before
    // sending a large body.
    headers = curl_slist_append(headers, "Expect:");
    const std::unique_ptr<curl_slist, ListFree> headerList(headers);

    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // Only the two web schemes, and no redirects: a redirect would carry the credentials elsewhere.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, userBytes.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, passwordBytes.constData());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Curl keeps this pointer without copying, so the body must stay unchanged until the transfer
    // ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    // Curl calls the progress callback, and so sees a cancel, only with this set to 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkCancel);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cancel);

    const CURLcode code = curl_easy_perform(h);
    // An HTTP error is still CURLE_OK: a 404 returns {404, ""}.
    if (code != CURLE_OK)
        return {0, QString::fromUtf8(curl_easy_strerror(code))};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return {status, {}};
}
