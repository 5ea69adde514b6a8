#include "platform/headless/web_host_connections.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace orvix::platform::web_host {

void ConnectionTable::started(MHD_Connection* connection, void** context) {
  auto* record = new Connection;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info != nullptr) record->fd = info->connect_fd;
  if (record->fd >= 0) {
    // Each answer goes out at once, not after the peer's delayed acknowledgement.
    int one = 1;
    ::setsockopt(record->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct stat status {};
    if (::fstat(record->fd, &status) == 0) record->inode = status.st_ino;
  }
  record->idle_since = Clock::now();
  *context = record;
  std::lock_guard<std::mutex> hold(mutex_);
  connections_.insert(record);
  if (connections_.size() > evict_above_) {
    // Room for the newcomer: the connection that has waited longest without a request goes.
    Connection* oldest = nullptr;
    for (Connection* other : connections_) {
      if (other == record || other->in_request || other->upgraded || other->cut) continue;
      if (oldest == nullptr || other->idle_since < oldest->idle_since) oldest = other;
    }
    if (oldest != nullptr) cut(*oldest);
  }
}

void ConnectionTable::closed(void** context) {
  auto* record = static_cast<Connection*>(*context);
  if (record == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    connections_.erase(record);
  }
  delete record;
  *context = nullptr;
}

// Ends a connection from outside the server's thread. Under the table's lock closed() has not run
// for it yet; should the descriptor have been closed and reused all the same, the socket's inode
// tells the newcomer from this connection.
void ConnectionTable::cut(Connection& record) {
  record.cut = true;
  if (record.fd < 0) return;
  struct stat status {};
  if (::fstat(record.fd, &status) == 0 && status.st_ino == record.inode) ::shutdown(record.fd, SHUT_RDWR);
}

Connection* ConnectionTable::record_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info == nullptr ? nullptr : static_cast<Connection*>(info->socket_context);
}

void ConnectionTable::request_began(MHD_Connection* connection) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (Connection* record = record_of(connection)) record->in_request = true;
}

void ConnectionTable::request_ended(MHD_Connection* connection) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (Connection* record = record_of(connection)) {
    record->in_request = false;
    record->idle_since = Clock::now();
  }
}

void ConnectionTable::mark_upgraded(MHD_Connection* connection) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (Connection* record = record_of(connection)) record->upgraded = true;
}

ConnectionTable::Identity ConnectionTable::identity_of(MHD_Connection* connection) {
  std::lock_guard<std::mutex> hold(mutex_);
  Connection* record = record_of(connection);
  return record == nullptr ? Identity{} : Identity{record->fd, record->inode};
}

void ConnectionTable::cut(const Identity& identity) {
  if (identity.fd < 0) return;
  std::lock_guard<std::mutex> hold(mutex_);
  for (Connection* record : connections_) {
    if (record->fd == identity.fd && record->inode == identity.inode && !record->cut) cut(*record);
  }
}

void ConnectionTable::cut_slow_heads(Clock::time_point now, std::chrono::milliseconds head_timeout) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (Connection* record : connections_) {
    if (!record->in_request && !record->upgraded && !record->cut && now - record->idle_since > head_timeout) {
      cut(*record);
    }
  }
}

size_t ConnectionTable::count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return connections_.size();
}

}  // namespace orvix::platform::web_host
