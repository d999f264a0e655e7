/*
 * Runs HTTP GETs on libcurl with one easy handle and one multi handle per TClient, so the caller's
 * cancel is checked between short network waits. Get resets the easy handle and points its write
 * and progress callbacks at a TTransfer on its own stack, which links the request, the handle and
 * the TResult. It then loops perform and poll until the transfer ends or is cancelled. The
 * callbacks mark a reason in the TResult before making curl abort, and after the loop Get turns
 * curl's code and those marks into one outcome with its error text.
 */
#include "platform/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace Platform::Http {

namespace {

// curl_global_init runs at most once per process, from whichever TClient is built first; call_once
// makes concurrent first constructions wait for that single call.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// How long one wait for the network lasts before the cancel is asked again.
constexpr int PollMs = 50;

// Lives on Get's stack for one transfer and reaches both callbacks as their user pointer; Get's
// brace initialisation sets the first three fields, and lengthTold keeps the length callback to
// one call.
struct TTransfer {
    const TRequest* request = nullptr;
    CURL* curl = nullptr;
    TResult* result = nullptr;
    bool lengthTold = false;

    // A request without a cancelled function is never cancelled.
    bool Cancelled() const { return request->cancelled && request->cancelled(); }

    // Any return other than n makes curl end the transfer, so each refusal first marks its reason,
    // which Get reads after the loop to pick the error. The checks run as cancel, status, cap,
    // length, body, and a piece is counted in bytes only after the taker accepted it.
    static size_t Write(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<TTransfer*>(user);
        const size_t n = size * count;
        TResult& r = *t->result;
        if (t->Cancelled()) {
            r.cancelled = true;
            return 0;
        }
        if (t->request->only2xx) {
            long status = 0;
            curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
            // E.g. status 404 is above 299, so the transfer ends at the first body byte and the
            // taker never sees that body.
            if (status < 200 || status > 299) {
                r.badStatus = true;
                return 0;
            }
        }
        const std::uint64_t cap = t->request->limits.maxBytes;
        // Counts accepted bytes plus this piece: with maxBytes 1000, 900 accepted and a 200-byte
        // piece, 1100 > 1000 and none of the piece is kept.
        if (cap && r.bytes + n > cap) {
            r.tooLarge = true;
            return 0;
        }
        if (!t->lengthTold && t->request->length) {
            t->lengthTold = true;
            curl_off_t length = -1;
            // A failed query is treated like an answer with no Content-Length: -1.
            if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
                length = -1;
            if (!t->request->length(static_cast<std::int64_t>(length))) {
                r.refused = true;
                return 0;
            }
        }
        if (t->request->body && !t->request->body(std::string_view(data, n))) {
            r.refused = true;
            return 0;
        }
        r.bytes += n;
        return n;
    }

    // Enabled by NOPROGRESS 0 in Get; a non-zero return aborts the transfer, so a cancel is seen
    // even while no body arrives.
    static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* t = static_cast<TTransfer*>(user);
        if (t->Cancelled()) {
            t->result->cancelled = true;
            return 1;
        }
        return 0;
    }
};

}  // namespace

// Hidden behind the pointer so the header needs no curl types; the easy handle is reused by every
// Get, and it is attached to the multi handle only during a transfer.
struct TClient::TState {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
};

// Either init can fail and leave a null handle; Ok reports that, and Get then fails without
// touching curl.
TClient::TClient() : state_(std::make_unique<TState>())
{
    GlobalInit();
    state_->easy = curl_easy_init();
    state_->multi = curl_multi_init();
}

TClient::~TClient()
{
    if (state_->multi)
        curl_multi_cleanup(state_->multi);
    if (state_->easy)
        curl_easy_cleanup(state_->easy);
}

bool TClient::Ok() const
{
    return state_->easy && state_->multi;
}

TResult TClient::Get(const TRequest& request)
{
    TResult r;
    if (!Ok()) {
        r.transportFailure = true;
        r.error = "libcurl could not start";
        return r;
    }
    CURL* c = state_->easy;
    // Drops every option of the previous request, so each Get starts from curl's defaults plus the
    // options below.
    curl_easy_reset(c);
    // curl keeps pointers to t and message through WRITEDATA, XFERINFODATA and ERRORBUFFER, so
    // both must stay alive while the transfer below runs.
    TTransfer t{&request, c, &r};
    char message[CURL_ERROR_SIZE] = {};
    const TLimits& limits = request.limits;
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Only http and https are allowed, for the first address and for each redirect target.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
    if (!request.userAgent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(c, CURLOPT_FILETIME, request.fileTime ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    if (limits.totalTimeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    // Both are needed: curl ends the transfer when the speed stays below lowSpeedBytesPerS for
    // lowSpeedTimeS seconds, e.g. under 100 bytes/s for 30 s.
    if (limits.lowSpeedBytesPerS > 0 && limits.lowSpeedTimeS > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerS);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedTimeS);
    }
    // Lets curl stop early when an answer announces a length over the cap; Write enforces the cap
    // on the bytes actually received.
    if (limits.maxBytes)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A cancel during the name lookup leaves the lookup's thread to end alone (it frees what it
    // holds when it does) instead of waiting for the name servers' time-outs, which a host of
    // the server's choosing can draw out to seconds.
    curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TTransfer::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TTransfer::Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);

    // The multi interface, so that a cancel is seen while the server sends nothing at all.
    CURLM* m = state_->multi;
    CURLcode code = CURLE_OK;
    if (curl_multi_add_handle(m, c) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
    } else {
        int running = 1;
        // Each pass lets curl make progress, stops once nothing runs, checks the cancel, then
        // waits at most PollMs for traffic, so a silent server still lets a cancel through within
        // about PollMs.
        while (running) {
            if (curl_multi_perform(m, &running) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            if (!running)
                break;
            if (t.Cancelled()) {
                r.cancelled = true;
                code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            curl_multi_poll(m, nullptr, 0, PollMs, nullptr);
        }
        int left = 0;
        // The DONE message carries the transfer's own result and replaces the code set above for a
        // transfer that ended inside curl, such as a callback abort or a time-out.
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == c)
                code = msg->data.result;
        curl_multi_remove_handle(m, c);
    }

    // Read after failures too; it stays 0 when no answer came.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    if (request.fileTime) {
        curl_off_t filetime = -1;
        if (curl_easy_getinfo(c, CURLINFO_FILETIME_T, &filetime) == CURLE_OK && filetime > 0)
            r.date = static_cast<std::time_t>(filetime);
    }
    // Copied at once into strings, since the pointers curl answers belong to the handle.
    if (char* type = nullptr; curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        r.contentType = type;
    if (char* effective = nullptr; curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        r.finalUrl = effective;

    // The first matching branch wins, e.g. a cancel during a body over its cap reports
    // "cancelled"; callback refusals are tested before the last branch because curl reports them
    // all as a write error.
    if (code == CURLE_OK) {
        r.completed = true;
    } else if (r.cancelled) {
        r.error = "cancelled";
    } else if (r.badStatus) {
        r.error = "HTTP " + std::to_string(r.status);
    } else if (r.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        r.tooLarge = true;
        r.error = "the body passes its size cap";
    } else if (r.refused) {
        r.error = "the body was refused";
    } else {
        r.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        r.transportFailure = true;
        // curl's own error text when it wrote one, else the fixed text of the code.
        r.error = message[0] ? message : curl_easy_strerror(code);
    }
    return r;
}

// Builds a fresh TClient per call, so no connection is reused between Fetch calls; text already in
// body stays in front of what is appended.
TResult Fetch(const std::string& url, const TLimits& limits, std::string& body, std::function<bool()> cancelled,
              const std::string& userAgent)
{
    TClient client;
    TRequest request;
    request.url = url;
    request.userAgent = userAgent;
    request.limits = limits;
    request.cancelled = std::move(cancelled);
    // Sized once from the answer's length where it gives one (within the cap): no doubling.
    request.length = [&body, cap = limits.maxBytes](std::int64_t length) {
        if (length > 0)
            body.reserve(static_cast<std::size_t>(cap ? std::min<std::uint64_t>(static_cast<std::uint64_t>(length), cap)
                                                     : static_cast<std::uint64_t>(length)));
        return true;
    };
    request.body = [&body](std::string_view piece) {
        body.append(piece);
        return true;
    };
    return client.Get(request);
}

std::time_t ParseDate(const std::string& text)
{
    if (text.empty())
        return 0;
    // curl_getdate answers -1 on text it cannot read; that and any time at or before the epoch
    // become 0, as an empty text does.
    const time_t t = curl_getdate(text.c_str(), nullptr);
    return t > 0 ? t : 0;
}

}  // namespace Platform::Http
