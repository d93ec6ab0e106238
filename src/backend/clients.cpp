/*
 * Builds the full set of HTTP clients, deriving each from the base client of a group so that the
 * group's members share connections while keeping their own settings. Building never fails
 * outright: a client that could not be made is replaced by one that reports the failure on use.
 */
#include "backend/clients.h"

#include <utility>

namespace ezu {

namespace {

// Lets every field hold a client, so callers need no separate check for a failed build.
http::Client usable(http::HttpResult<http::Client> client) {
    if (client) return std::move(*client);
    return http::Client::broken(std::move(client.error()));
}

// Clients over one set of connections.
struct Group {
    http::Client connections = usable(http::Client::build({}));

    // The group's own client stays unchanged, so it can be asked for further families in any
    // order.
    http::Client with(http::ClientSettings settings) const {
        return usable(connections.with_settings(std::move(settings)));
    }
};

ServiceClients make_clients_by_value() {
    namespace family = http::family;
    // These groups are locals, so the returned clients must keep the shared connections alive
    // after they are gone.
    const Group session;
    const Group account;
    const Group content;
    return ServiceClients{
        .endpoint_probe = session.with(family::endpoint_probe()),
        .auth = session.with(family::auth()),
        .instance_list = session.with(family::instance_list()),
        .instance_access = session.with(family::instance_access()),
        .play_session = session.with(family::play_session()),
        .device_report = session.with(family::device_report()),
        .startup_probe = session.with(family::startup_probe()),
        .account = account.with(family::api()),
        .friends = account.with(family::friends()),
        .wallet = account.with(family::wallet()),
        .payment_poll = account.with(family::payment_poll()),
        .skins = account.with(family::skins()),
        .updater = Group().with(family::updater()),
        .content = content.with(family::content()),
        .pictures = content.with(family::pictures()),
        .background = content.with(family::background()),
        .video = content.with(family::video()),
        .telemetry = session.with(family::telemetry()),
    };
}

} // namespace

std::shared_ptr<const ServiceClients> make_service_clients() {
    return std::make_shared<const ServiceClients>(make_clients_by_value());
}

} // namespace ezu
