// The long-lived HTTP clients of the service calls, one per call family
// (its time-outs and user agent), made once at the program's start and
// handed to whatever makes calls (the application object, telemetry), which
// share them with their jobs from any thread. Families that talk to the same place share
// one client's connections, so a call finds the connection the previous
// one left open instead of connecting and shaking hands over TLS again:
// - the session: the start-up race, log-in, registration and restore, the
//   instance list and access, the play session, the device report and the
//   start-up probe;
// - the account pages: the account record, its sessions, statistics and
//   forms, friends and presence, wallet, payment poll, capes and skins;
// - self-update: the release checks and downloads;
// - content: the server pages' news, reviews, media and previews, the
//   pictures, the custom background and the video frame files (the
//   downloads from outside addresses take a copy that follows the
//   outside-address rule, over the same connections).
//
// Service calls take the client of their family as an argument (tests pass
// their own, with short time-outs, or a set of their own to the
// application). A client that could not be made answers each of its calls
// with that failure.
#pragma once

#include <memory>

#include "backend/http.h"

namespace ezu {

struct ServiceClients {
    http::Client endpoint_probe;
    http::Client auth;
    http::Client instance_list;
    http::Client instance_access;
    http::Client play_session;
    http::Client device_report;
    http::Client startup_probe;

    http::Client account;
    http::Client friends;
    http::Client wallet;
    http::Client payment_poll;
    http::Client skins;

    http::Client updater;

    http::Client content;
    http::Client pictures;
    http::Client background;
    http::Client video;
    http::Client telemetry;
};

// A set of clients over three groups of connections (session, account,
// content) and one for self-update. Shared: a job that still runs when its
// starter is gone keeps the clients it uses alive.
std::shared_ptr<const ServiceClients> make_service_clients();

// One family's client of a shared set, kept alive by the set's ownership.
inline std::shared_ptr<const http::Client>
family_client(const std::shared_ptr<const ServiceClients>& clients,
              http::Client ServiceClients::*family) {
    return {clients, &((*clients).*family)};
}

} // namespace ezu
