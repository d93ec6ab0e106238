// The per-server content the service publishes besides the instance list:
// the news, reviews and media of a server page and the card preview, read
// from the answers of their routes (backend/content.h) by the rules below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/reader.h"

namespace ezu {

// The kinds of a server page's content the service publishes.
enum class ContentKind { News, Reviews, Media, Preview };

struct NewsItem {
    int64_t id = 0;
    std::string title;
    std::string body;
    std::string image_url;
    bool pinned = false;
    int64_t created_at = 0;
    bool operator==(const NewsItem&) const = default;
};
EZU_JSON_RECORD(NewsItem, json::required("id", &NewsItem::id),
                json::required("title", &NewsItem::title), json::defaulted("body", &NewsItem::body),
                json::defaulted("image_url", &NewsItem::image_url),
                json::defaulted("pinned", &NewsItem::pinned),
                json::defaulted("created_at", &NewsItem::created_at));

struct ReviewItem {
    int64_t user_id = 0;
    std::string username;
    int64_t stars = 0;
    std::string review;
    int64_t created_at = 0;
    bool operator==(const ReviewItem&) const = default;
};
EZU_JSON_RECORD(ReviewItem, json::required("user_id", &ReviewItem::user_id),
                json::required("username", &ReviewItem::username),
                json::required("stars", &ReviewItem::stars),
                json::required("review", &ReviewItem::review),
                json::defaulted("created_at", &ReviewItem::created_at));

struct MediaItem {
    int64_t id = 0;
    std::string kind;
    std::string url;
    std::string caption;
    bool operator==(const MediaItem&) const = default;
};
EZU_JSON_RECORD(MediaItem, json::required("id", &MediaItem::id),
                json::required("kind", &MediaItem::kind), json::required("url", &MediaItem::url),
                json::defaulted("caption", &MediaItem::caption));

struct PreviewData {
    std::string tagline;
    std::string banner_url;
    std::string accent_color;
    std::vector<std::string> screenshots;
    int64_t updated_at = 0;
    bool operator==(const PreviewData&) const = default;
};
EZU_JSON_RECORD(PreviewData, json::defaulted("tagline", &PreviewData::tagline),
                json::defaulted("banner_url", &PreviewData::banner_url),
                json::defaulted("accent_color", &PreviewData::accent_color),
                json::defaulted("screenshots", &PreviewData::screenshots),
                json::defaulted("updated_at", &PreviewData::updated_at));

// One answer body read by the rules of the records; the error is the
// reader's text.
Result<std::vector<NewsItem>> read_news(std::string_view body);
Result<std::vector<ReviewItem>> read_reviews(std::string_view body);
Result<std::vector<MediaItem>> read_media(std::string_view body);
Result<PreviewData> read_preview(std::string_view body);

} // namespace ezu
