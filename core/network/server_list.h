#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hush {

class ServerHandler;

// Every server connection ever created, in creation order. Entries are only ever appended and
// never removed, so readers walk the list without a lock: each walk sees the entries that existed
// when it began (a snapshot), and the sound card callback may walk it too (no lock, no heap).
// Appends are serialised by a lock of their own.
class ServerList {
  public:
    static constexpr std::size_t kCapacity = 1024;  // far more servers than any list names

    class const_iterator {
      public:
        using value_type = ServerHandler*;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const ServerList* list, std::size_t i) : list_(list), i_(i) {}
        ServerHandler* operator*() const { return list_->at(i_); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            auto old = *this;
            ++i_;
            return old;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }

      private:
        const ServerList* list_ = nullptr;
        std::size_t i_ = 0;
    };

    // Appends; false when the list is full (the caller logs and drops the server).
    bool append(ServerHandler* server);
    std::size_t size() const { return count_.load(std::memory_order_acquire); }
    bool empty() const { return size() == 0; }
    ServerHandler* at(std::size_t i) const { return slots_[i].load(std::memory_order_acquire); }

    // A range-for takes end() once at the start, so the walk covers a fixed snapshot.
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    std::vector<ServerHandler*> snapshot() const;

  private:
    std::array<std::atomic<ServerHandler*>, kCapacity> slots_{};
    std::atomic<std::size_t> count_{0};
    std::mutex appendLock_;
};

// Client ID to the connection that assigned it. Written by the connection threads at login and by
// the launcher, read by the UDP receiver and by the sound card callback, so lookups take no lock
// and never allocate: a client ID (1 to 4 bytes) packs into one 32-bit key in a fixed table.
// A connection holds one ID at a time: its new ID replaces its old one, and a removed server's
// ID leaves, so the table holds at most one entry per connection however many logins a run has.
class ClientIdMap {
  public:
    // One slot per connection the server list can hold, and as many again for IDs moving
    // between connections.
    static constexpr std::size_t kCapacity = 2048;

    // Points clientId at server and drops the ID server held before; false for an ID that cannot
    // be a client ID (or a full table, which the one-entry-per-connection rule rules out).
    bool set(std::string_view clientId, ServerHandler* server);
    // Drops the ID server holds, if any.
    void erase(ServerHandler* server);
    ServerHandler* find(std::string_view clientId) const noexcept;
    bool contains(std::string_view clientId) const noexcept { return find(clientId) != nullptr; }
    std::size_t size() const { return live_.load(std::memory_order_acquire); }

    // Packs 1 to 4 bytes into a key; 0 for anything else (0 is never a valid key and marks a free
    // slot).
    static std::uint32_t pack(std::string_view clientId) noexcept;

  private:
    struct Entry {
        std::atomic<std::uint32_t> key{0};
        std::atomic<ServerHandler*> server{nullptr};
    };
    void eraseLocked(std::uint32_t keepKey, ServerHandler* server);
    std::array<Entry, kCapacity> entries_{};
    std::atomic<std::size_t> used_{0};  // slots ever used: readers scan these
    std::atomic<std::size_t> live_{0};
    std::mutex writeLock_;
};

// One valid entry of a server list text.
struct ServerListEntry {
    std::string host;
    int port = 0;
    bool operator==(const ServerListEntry&) const = default;
};

// One rejected entry: `noColon` for an entry that is not host:port, otherwise an invalid port;
// `text` is what the log line shows (the entry, or the port part).
struct ServerListProblem {
    bool noColon = false;
    std::string text;
    bool operator==(const ServerListProblem&) const = default;
};

struct ParsedServerList {
    std::vector<ServerListEntry> entries;
    std::vector<ServerListProblem> problems;
};

constexpr int kMinServerPort = 1024;
constexpr int kMaxServerPort = 65535;

// Removes every double quote and space, splits at commas and each entry at colons; keeps entries
// with a port from 1024 to 65535 in list order and reports the others in order.
ParsedServerList parseServerList(std::string_view text);

// The setting that names the DNS host whose first TXT record holds the server list, and the
// optional DNS server override (tests point the resolver at a local server with it).
constexpr const char* kServerListHostEnv = "HUSHLINE_SERVER_LIST_HOST";
constexpr const char* kDnsServersEnv = "HUSHLINE_DNS_SERVERS";
constexpr const char* kDefaultServerListHost = "servers.hushline.net";

std::string serverListHostSetting();
std::string dnsServersSetting();

struct TxtResult {
    std::optional<std::string> text;  // the first TXT record's text, its strings joined
    std::string error;                // why there is none
};

// Queries the TXT records of `name` and returns the first one. `dnsServers` ("ip:port,...")
// replaces the system's resolver settings when not empty.
TxtResult queryFirstTxtRecord(const std::string& name, const std::string& dnsServers,
                              int timeoutMs = 3000);

}  // namespace hush
