// The pages the window shows.
#pragma once

#include <cstdint>

namespace ezu::app {

// The page the window shows. Only Startup, Login, Register, Home, Settings,
// Friends and Profile are ever stored.
enum class Page : uint8_t {
    Startup = 0,
    Login = 1,
    Register = 2,
    Home = 3,
    Catalogue = 4,
    Modpacks = 5,
    Installations = 6,
    Settings = 7,
    About = 8,
    Friends = 9,
    Profile = 10,
};

// The tabs of the account page, in the tab row's order.
enum class ProfileTab : uint8_t {
    Overview = 0,
    Stats = 1,
    Wallet = 2,
    Security = 3,
    Skins = 4,
    Achievements = 5,
};
inline constexpr uint8_t kProfileTabCount = 6;

} // namespace ezu::app
