// Skin and cape records of the signed-in account: the cape with its
// subscription, and the skin's information.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/reader.h"

namespace ezu {

// Each field is declared defaulted below, so an object that leaves them all out still reads: no
// cape, zero sizes and prices, no active subscription.
struct CapeInfo {
    bool has_cape = false;
    int64_t width = 0;
    int64_t height = 0;
    int64_t uploaded_at = 0;
    std::string moderation;
    std::optional<std::string> blocked_reason;
    bool subscription_active = false;
    std::optional<int64_t> expires_at;
    // None is not the same as 0 here: an absent "days_left" leaves this empty, so test for a value
    // before using the number.
    std::optional<int64_t> days_left;
    int64_t price_rub = 0;
    int64_t price_vispa = 0;
};

// The order matters when the record comes as an array, whose elements carry no names: "has_cape"
// is first, "width" second.
EZU_JSON_RECORD(CapeInfo, json::defaulted("has_cape", &CapeInfo::has_cape),
                json::defaulted("width", &CapeInfo::width),
                json::defaulted("height", &CapeInfo::height),
                json::defaulted("uploaded_at", &CapeInfo::uploaded_at),
                json::defaulted("moderation", &CapeInfo::moderation),
                json::defaulted("blocked_reason", &CapeInfo::blocked_reason),
                json::defaulted("subscription_active", &CapeInfo::subscription_active),
                json::defaulted("expires_at", &CapeInfo::expires_at),
                json::defaulted("days_left", &CapeInfo::days_left),
                json::defaulted("price_rub", &CapeInfo::price_rub),
                json::defaulted("price_vispa", &CapeInfo::price_vispa));

struct SkinInfo {
    std::string model;
    int64_t width = 0;
    int64_t height = 0;
    int64_t uploaded_at = 0;
    std::string url;
};

// Unlike the cape, all five fields are required: an object without "url", for example, is refused.
// The zeros in the struct only serve a SkinInfo built in code.
EZU_JSON_RECORD(SkinInfo, json::required("model", &SkinInfo::model),
                json::required("width", &SkinInfo::width),
                json::required("height", &SkinInfo::height),
                json::required("uploaded_at", &SkinInfo::uploaded_at),
                json::required("url", &SkinInfo::url));

} // namespace ezu
