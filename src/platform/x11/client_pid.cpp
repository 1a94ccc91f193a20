#include "platform/x11/client_pid.h"

#include <algorithm>

namespace velmora::platform::x11 {

std::optional<xcb_res_query_client_ids_cookie_t> requestServerPid(ServerSession& session,
                                                                  xcb_window_t window) {
  if (!session.hasClientIds()) return std::nullopt;
  const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  return xcb_res_query_client_ids(session.connection(), 1, &spec);
}

ServerPidAnswer collectServerPid(ServerSession& session,
                                 const std::optional<xcb_res_query_client_ids_cookie_t>& cookie) {
  ServerPidAnswer answer;
  if (!cookie) return answer;
  auto reply = waitReply<xcb_res_query_client_ids_reply_t>(session.connection(), *cookie,
                                                           xcb_res_query_client_ids_reply);
  if (!reply) return answer;
  for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0;
       xcb_res_client_id_value_next(&ids)) {
    if (!(ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
    if (xcb_res_client_id_value_value_length(ids.data) < 1) continue;
    const std::uint32_t pid = *xcb_res_client_id_value_value(ids.data);
    answer.answered = true;
    if (pid > 0 && pid <= 0x7fffffff) answer.pid = static_cast<std::int32_t>(pid);
  }
  return answer;
}

std::optional<std::int32_t> declaredPid(const xcb_get_property_reply_t* netWmPid) {
  const auto items = propertyItems(netWmPid, XCB_ATOM_CARDINAL);
  if (items.empty() || items[0] == 0 || items[0] > 0x7fffffff) return std::nullopt;
  return static_cast<std::int32_t>(items[0]);
}

void ServerPidBatch::request(ServerSession& session, const std::vector<xcb_window_t>& windows) {
  if (!session.hasClientIds() || windows.empty()) return;
  std::vector<xcb_res_client_id_spec_t> specs;
  specs.reserve(windows.size());
  for (const auto window : windows) {
    specs.push_back({window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
  }
  cookies_.push_back(xcb_res_query_client_ids(
      session.connection(), static_cast<std::uint32_t>(specs.size()), specs.data()));
}

void ServerPidBatch::collect(ServerSession& session) {
  const std::uint32_t mask = session.resourceIdMask();
  for (const auto& cookie : cookies_) {
    auto reply = waitReply<xcb_res_query_client_ids_reply_t>(session.connection(), cookie,
                                                             xcb_res_query_client_ids_reply);
    if (!reply) continue;  // a window among them was gone: each is then asked alone
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0;
         xcb_res_client_id_value_next(&ids)) {
      if (!(ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
      if (xcb_res_client_id_value_value_length(ids.data) < 1) continue;
      const std::uint32_t pid = *xcb_res_client_id_value_value(ids.data);
      pidOfClient_[ids.data->spec.client & ~mask] =
          pid > 0 && pid <= 0x7fffffff ? std::optional(static_cast<std::int32_t>(pid))
                                       : std::nullopt;
    }
  }
  cookies_.clear();
}

ServerPidAnswer ServerPidBatch::answerFor(const ServerSession& session, xcb_window_t window) const {
  const auto found = pidOfClient_.find(window & ~session.resourceIdMask());
  if (found == pidOfClient_.end()) return {};
  return ServerPidAnswer{true, found->second};
}

std::vector<std::int32_t> ServerPidBatch::pids() const {
  std::vector<std::int32_t> pids;
  for (const auto& [client, pid] : pidOfClient_) {
    if (pid) pids.push_back(*pid);
  }
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

OwnerPidRequest requestOwnerPid(ServerSession& session, xcb_window_t window) {
  OwnerPidRequest request;
  if (const auto cookie = requestServerPid(session, window)) {
    request.clientIds = *cookie;
    request.askedServer = true;
  }
  request.netWmPid = requestProperty(session.connection(), window, session.atoms().netWmPid);
  return request;
}

std::optional<std::int32_t> collectOwnerPid(ServerSession& session,
                                            const OwnerPidRequest& request) {
  // Both replies are always collected, so no answer is left behind on the connection.
  auto property = collectProperty(session.connection(), request.netWmPid);
  const auto server = collectServerPid(
      session, request.askedServer ? std::optional(request.clientIds) : std::nullopt);
  if (server.answered) return server.pid;
  if (session.failed()) return std::nullopt;
  return declaredPid(property.get());
}

}  // namespace velmora::platform::x11
