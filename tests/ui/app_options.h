// The application object's options as the ui tests build it: the fake
// clock and headless window of the test, the test service as the only
// origin, the test's data folder and a token store in memory.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/core.h"
#include "app/window.h"
#include "backend/token_store.h"
#include "core/clock.h"

namespace ezu::testing_support {

inline app::AppOptions headless_app_options(std::shared_ptr<FakeClock> clock,
                                            app::HeadlessWindow& window, const std::string& service,
                                            const std::filesystem::path& data) {
    app::AppOptions options;
    options.clock = std::move(clock);
    options.window = &window;
    options.endpoints = {service};
    options.data_dir = data;
    options.token_store = std::make_shared<MemoryTokenStore>();
    return options;
}

} // namespace ezu::testing_support
