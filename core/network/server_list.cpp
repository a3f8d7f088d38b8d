/*
 * Holds the lock-free tables through which threads find server connections, and gets and parses
 * the text that names the servers. Writers of either table take a mutex, while readers rely on the
 * order of the atomic stores: a slot is filled before the count or key that makes it visible.
 * Neither table owns the connections, so these must outlive every reader. For the list text,
 * queryFirstTxtRecord runs one blocking DNS query and parseServerList splits the answer into
 * usable entries and problems to report.
 */
#include "core/network/server_list.h"

#include <sys/select.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <ares.h>
#include <arpa/nameser.h>

namespace hush {

// --- ServerList ------------------------------------------------------------------------------

bool ServerList::append(ServerHandler* server) {
    std::lock_guard<std::mutex> lock(appendLock_);
    const std::size_t n = count_.load(std::memory_order_relaxed);
    if (n >= kCapacity) return false;
    // The slot is written before the count. A reader that loads the new count with acquire
    // therefore finds the pointer in place, never an empty slot.
    slots_[n].store(server, std::memory_order_release);
    count_.store(n + 1, std::memory_order_release);
    return true;
}

std::vector<ServerHandler*> ServerList::snapshot() const {
    std::vector<ServerHandler*> out;
    for (ServerHandler* s : *this) out.push_back(s);
    return out;
}

// --- ClientIdMap -----------------------------------------------------------------------------

std::uint32_t ClientIdMap::pack(std::string_view clientId) noexcept {
    // Each byte shifts the earlier ones up by eight bits: "AB" gives 0x4142 and "ABCD" gives
    // 0x41424344, which fills the key. A zero byte is refused, because otherwise "\0A" and "A"
    // would share the key 0x41.
    if (clientId.empty() || clientId.size() > 4) return 0;
    std::uint32_t key = 0;
    for (char c : clientId) {
        if (c == '\0') return 0;
        key = (key << 8) | static_cast<unsigned char>(c);
    }
    return key;
}

// The caller holds writeLock_. An entry under keepKey survives, so setting the same ID again
// leaves no moment in which a reader misses it; a keepKey of 0 spares nothing, as 0 only marks
// free slots. The server pointer stays behind in a freed slot, where the zero key hides it.
void ClientIdMap::eraseLocked(std::uint32_t keepKey, ServerHandler* server) {
    const std::size_t n = used_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = entries_[i].key.load(std::memory_order_relaxed);
        if (key == 0 || key == keepKey) continue;
        if (entries_[i].server.load(std::memory_order_relaxed) != server) continue;
        entries_[i].key.store(0, std::memory_order_release);
        live_.fetch_sub(1, std::memory_order_release);
    }
}

bool ClientIdMap::set(std::string_view clientId, ServerHandler* server) {
    const std::uint32_t key = pack(clientId);
    if (key == 0) return false;
    std::lock_guard<std::mutex> lock(writeLock_);
    // The old ID goes first, so its slot can be reused by the search below.
    eraseLocked(key, server);
    const std::size_t n = used_.load(std::memory_order_relaxed);
    std::size_t freeSlot = n;
    // The scan runs to the end even after it meets a free slot, because the key may sit further
    // on, and storing it twice would leave two entries for one ID.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t k = entries_[i].key.load(std::memory_order_relaxed);
        if (k == key) {
            // Another connection held this ID. The entry changes hands in place, so live_ stays
            // the same.
            entries_[i].server.store(server, std::memory_order_release);
            return true;
        }
        if (k == 0 && freeSlot == n) freeSlot = i;
    }
    // freeSlot still equals n when there is no hole, so it reaches kCapacity only if every slot is
    // in use.
    if (freeSlot == kCapacity) return false;
    // The server first, then the key: a reader that sees the key sees its server (find checks
    // the key again, so a slot reused meanwhile is not mistaken for the old ID).
    entries_[freeSlot].server.store(server, std::memory_order_release);
    entries_[freeSlot].key.store(key, std::memory_order_release);
    if (freeSlot == n) used_.store(n + 1, std::memory_order_release);
    live_.fetch_add(1, std::memory_order_release);
    return true;
}

void ClientIdMap::erase(ServerHandler* server) {
    std::lock_guard<std::mutex> lock(writeLock_);
    eraseLocked(0, server);
}

ServerHandler* ClientIdMap::find(std::string_view clientId) const noexcept {
    const std::uint32_t key = pack(clientId);
    if (key == 0) return nullptr;
    const std::size_t n = used_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) {
        if (entries_[i].key.load(std::memory_order_acquire) != key) continue;
        ServerHandler* server = entries_[i].server.load(std::memory_order_acquire);
        // The slot may have been freed and given to another ID between the two loads. A changed
        // key means the pointer may belong to that other ID, so the search goes on.
        if (entries_[i].key.load(std::memory_order_acquire) == key) return server;
    }
    return nullptr;
}

// --- the list text ---------------------------------------------------------------------------

namespace {

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one. The views point into
// text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

// For "a:2000, b:80,c" the result is the entry a with port 2000, an invalid port "80" and a
// noColon problem "c". An entry with two or more colons is reported as noColon too, and an empty
// text yields one such problem with empty text.
ParsedServerList parseServerList(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '"' && c != ' ') clean += c;
    }
    ParsedServerList out;
    for (std::string_view entry : split(clean, ',')) {
        const auto parts = split(entry, ':');
        if (parts.size() != 2) {
            out.problems.push_back({true, std::string(entry)});
            continue;
        }
        const std::string_view portText = parts[1];
        int port = 0;
        auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // from_chars stops at the first character that is not a digit, so the end pointer must be
        // checked: "2000x" would otherwise pass as 2000. A number too large for int sets ec.
        const bool whole =
            !portText.empty() && ec == std::errc() && ptr == portText.data() + portText.size();
        if (!whole || port < kMinServerPort || port > kMaxServerPort) {
            out.problems.push_back({false, std::string(portText)});
            continue;
        }
        out.entries.push_back({std::string(parts[0]), port});
    }
    return out;
}

std::string serverListHostSetting() {
    const char* v = std::getenv(kServerListHostEnv);
    return (v != nullptr && *v != '\0') ? std::string(v) : std::string(kDefaultServerListHost);
}

std::string dnsServersSetting() {
    const char* v = std::getenv(kDnsServersEnv);
    return v != nullptr ? std::string(v) : std::string();
}

// --- DNS TXT ---------------------------------------------------------------------------------

namespace {

struct TxtQuery {
    bool finished = false;
    TxtResult result;
};

// c-ares calls this from within ares_query, ares_process or ares_destroy, on the thread that runs
// the query, so TxtQuery needs no lock.
void onTxtReply(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    auto* q = static_cast<TxtQuery*>(arg);
    q->finished = true;
    if (status != ARES_SUCCESS) {
        q->result.error = ares_strerror(status);
        return;
    }
    ares_txt_ext* txt = nullptr;
    const int rc = ares_parse_txt_reply_ext(abuf, alen, &txt);
    if (rc != ARES_SUCCESS) {
        q->result.error = ares_strerror(rc);
        return;
    }
    std::string text;
    bool any = false;
    for (ares_txt_ext* t = txt; t != nullptr; t = t->next) {
        // One TXT record can consist of several strings of at most 255 bytes each. record_start is
        // set on the first string of a record, so a second one marks the next record.
        if (t->record_start != 0 && any) break;  // only the first record
        any = true;
        text.append(reinterpret_cast<const char*>(t->txt), t->length);
    }
    ares_free_data(txt);
    if (any) {
        q->result.text = std::move(text);
    } else {
        q->result.error = "no TXT record";
    }
}

// c-ares needs its library set up once per process.
bool aresReady() {
    // The static is initialised once, even with several threads calling, and a failure is
    // remembered for the rest of the process.
    static const bool ok = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return ok;
}

}  // namespace

TxtResult queryFirstTxtRecord(const std::string& name, const std::string& dnsServers,
                              int timeoutMs) {
    TxtResult failed;
    if (!aresReady()) {
        failed.error = "resolver library unavailable";
        return failed;
    }
    ares_options opts{};
    // The default of 3000 ms gives 1500 ms for the first of two tries. Very small values are
    // raised to 100 ms.
    opts.timeout = std::max(100, timeoutMs / 2);
    opts.tries = 2;
    opts.flags = ARES_FLAG_NOSEARCH;
    ares_channel channel = nullptr;
    int rc =
        ares_init_options(&channel, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS);
    if (rc != ARES_SUCCESS) {
        failed.error = ares_strerror(rc);
        return failed;
    }
    if (!dnsServers.empty()) {
        rc = ares_set_servers_ports_csv(channel, dnsServers.c_str());
        if (rc != ARES_SUCCESS) {
            ares_destroy(channel);
            failed.error = std::string("bad DNS server setting: ") + ares_strerror(rc);
            return failed;
        }
    }

    TxtQuery query;
    // query lives on this stack frame, so the channel must be destroyed before the function
    // returns. The callback may already run inside this call, which is why the loop tests finished
    // first.
    ares_query(channel, name.c_str(), ns_c_in, ns_t_txt, onTxtReply, &query);
    while (!query.finished) {
        fd_set readers;
        fd_set writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        const int nfds = ares_fds(channel, &readers, &writers);
        if (nfds == 0) break;
        timeval maxWait{1, 0};
        timeval tv{};
        // Waits until the next c-ares timeout, but at most one second. ares_process must run even
        // when no socket is ready, since it also handles retries and expired queries.
        timeval* wait = ares_timeout(channel, &maxWait, &tv);
        select(nfds, &readers, &writers, nullptr, wait);
        ares_process(channel, &readers, &writers);
    }
    ares_destroy(channel);  // runs the callback with ARES_EDESTRUCTION if still pending
    if (!query.finished && query.result.error.empty()) query.result.error = "no answer";
    return query.result;
}

}  // namespace hush
