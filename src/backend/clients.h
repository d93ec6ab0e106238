// The long-lived HTTP clients of the service calls, one per call family
// (its time-outs and user agent), made once for the process and shared by
// every call from any thread. Families that talk to the same place share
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
// their own, with short time-outs); the application passes these. A client
// that could not be made answers each of its calls with that failure.
#pragma once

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

// The process's clients, made at the first call; they live as long as the
// process (jobs still running at its end may use them).
const ServiceClients& service_clients();

} // namespace ezu
