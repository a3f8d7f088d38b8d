#include "core/network/multiserver_internet.h"

namespace hush {

MultiServer_Internet::MultiServer_Internet(RunContext& a)
    : MultiServer_Internet(a, NoThreads{}, true) {
    // TODO: start the launcher and selection threads
}

MultiServer_Internet::MultiServer_Internet(RunContext& a, NoThreads, bool bindSocket)
    : args(a), messageDelimeter(a.MESSAGE_DELIMETER), udp_src_port(a.UDP_SRC_PORT) {
    if (!a.servers.empty()) commandLine_server_list.push_back(a.servers);
    expire_seconds = a.time_between_switches;
    serverListHost = serverListHostSetting();
    dnsServers = dnsServersSetting();
    recvBuffer_.resize(kMaxDatagramSize);
    if (bindSocket) bindUdpSocket();
}

MultiServer_Internet::~MultiServer_Internet() {
    if (launcherThread_.joinable()) launcherThread_.join();
    if (selectionThread_.joinable()) selectionThread_.join();
}

void MultiServer_Internet::bindUdpSocket() {
    // TODO
}

void MultiServer_Internet::sendUdpMessage(ServerHandler*, std::string_view, bool, bool) {
    // TODO
}

void MultiServer_Internet::new_send_udp_now(ServerHandler*, std::string_view, bool) {
    // TODO
}

void MultiServer_Internet::handle_possible_udp_input() {
    // TODO
}

void MultiServer_Internet::handle_udp_datagram(std::string_view, const std::string&, int) {
    // TODO
}

void MultiServer_Internet::server_launcher() {
    // TODO
}

void MultiServer_Internet::servers_and_udp_thread() {
    // TODO
}

bool MultiServer_Internet::refresh_server_list(long) {
    return false;  // TODO
}

void MultiServer_Internet::selection_cycle() {
    // TODO
}

void MultiServer_Internet::send_login() {
    // TODO
}

void MultiServer_Internet::send_message_to_all_servers(const std::string&) {
    // TODO
}

void MultiServer_Internet::handle_read_selection() {
    // TODO
}

void MultiServer_Internet::handle_playing_streamId() {
    // TODO
}

void MultiServer_Internet::shutdown_internet() {
    // The threads end through the shutdown test; nothing to close here.
}

std::vector<std::pair<int, std::pair<std::string, std::string>>>
MultiServer_Internet::modelDictSnapshot() {
    std::lock_guard<std::mutex> lock(modelDictLock);
    return modelDict;
}

std::string MultiServer_Internet::getBadHost() {
    std::lock_guard<std::mutex> lock(badHostLock);
    return bad_host;
}

void MultiServer_Internet::setBadHost(std::string host) {
    std::lock_guard<std::mutex> lock(badHostLock);
    bad_host = std::move(host);
}

void MultiServer_Internet::switchToServer(ServerHandler*) {
    // TODO
}

}  // namespace hush
