#include "platform/x11/client_pid.h"

namespace velmora::platform::x11 {

OwnerPidRequest requestOwnerPid(ServerSession& session, xcb_window_t window) {
  OwnerPidRequest request;
  if (session.hasClientIds()) {
    const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    request.clientIds = xcb_res_query_client_ids(session.connection(), 1, &spec);
    request.askedServer = true;
  }
  request.netWmPid = requestProperty(session.connection(), window, session.atoms().netWmPid);
  return request;
}

std::optional<std::int32_t> collectOwnerPid(ServerSession& session,
                                            const OwnerPidRequest& request) {
  xcb_connection_t* connection = session.connection();
  // Both replies are always collected, so no answer is left behind on the connection.
  auto property = collectProperty(connection, request.netWmPid);
  std::optional<std::int32_t> serverPid;
  bool serverAnswered = false;
  if (request.askedServer) {
    auto reply = waitReply<xcb_res_query_client_ids_reply_t>(connection, request.clientIds,
                                                             xcb_res_query_client_ids_reply);
    if (reply) {
      for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0;
           xcb_res_client_id_value_next(&ids)) {
        if (!(ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
        if (xcb_res_client_id_value_value_length(ids.data) < 1) continue;
        const std::uint32_t pid = *xcb_res_client_id_value_value(ids.data);
        serverAnswered = true;
        if (pid > 0 && pid <= 0x7fffffff) serverPid = static_cast<std::int32_t>(pid);
      }
    }
  }
  if (serverAnswered) return serverPid;
  if (session.failed()) return std::nullopt;
  const auto items = propertyItems(property.get(), XCB_ATOM_CARDINAL);
  if (items.empty() || items[0] == 0 || items[0] > 0x7fffffff) return std::nullopt;
  return static_cast<std::int32_t>(items[0]);
}

}  // namespace velmora::platform::x11
