#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "app/graphs/worker_channel.h"

namespace hush {

// The program's side of a worker channel, in-process: a real socket pair with the worker's
// endpoint on one end; what the worker sends is collected by a reader thread.
class ProgramPeer {
  public:
    ProgramPeer() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        endpoint = std::make_unique<WorkerEndpoint>(fds[0]);
        fd_ = fds[1];
        reader_ = std::thread([this] { readLoop(); });
    }
    ~ProgramPeer() {
        endpoint.reset();  // closes the worker's end: the reader sees the end of the stream
        if (writer_.joinable()) writer_.join();
        reader_.join();
        ::close(fd_);
    }

    void command(std::string_view text) { appendMessage(pending_, ChannelTag::command, text); }
    void pair(const FramePair& p) {
        appendMessage(pending_, ChannelTag::framePair, encodeFramePair(p));
        appendMessage(pending_, ChannelTag::event, {});
    }
    // The wake-up event alone, as the feeder sends it when the producer's set came after the
    // feeder had taken the pair.
    void event() { appendMessage(pending_, ChannelTag::event, {}); }
    void sample(std::string_view type, std::string_view name, double value) {
        appendMessage(pending_, ChannelTag::statsSample,
                      encodeStatsSample(StatsSample::make(type, name, value)));
    }
    // Sends what was queued, from a thread of its own so that a full socket cannot stall the
    // test while the worker is not reading.
    void flush() {
        if (writer_.joinable()) writer_.join();
        writer_ = std::thread([this, bytes = std::move(pending_)] { writeAll(fd_, bytes); });
        pending_.clear();
    }
    // Waits until what flush() sent is in the worker's socket.
    void waitSent() {
        if (writer_.joinable()) writer_.join();
    }

    std::vector<ChannelMessage> received() {
        std::lock_guard lk(m_);
        return received_;
    }
    // Waits until at least `n` messages came back.
    bool waitFor(std::size_t n, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, timeout, [&] { return received_.size() >= n; });
    }

    std::unique_ptr<WorkerEndpoint> endpoint;

  private:
    void readLoop() {
        MessageCutter cutter;
        char buf[65536];
        while (true) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            cutter.feed(std::string_view(buf, std::size_t(n)));
            while (auto msg = cutter.next()) {
                std::lock_guard lk(m_);
                received_.push_back(std::move(*msg));
                cv_.notify_all();
            }
        }
    }

    int fd_ = -1;
    std::string pending_;
    std::thread writer_;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<ChannelMessage> received_;
};

}  // namespace hush
