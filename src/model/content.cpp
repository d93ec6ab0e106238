/*
 * Reads the service's content answers into records: each public reader only names the type it
 * wants, and read_answer parses the body and flattens a reader error to its display text for the
 * project's own Result.
 */
#include "model/content.h"

namespace ezu {

namespace {

template <class T> Result<T> read_answer(std::string_view body) {
    auto r = json::read_document<T>(body);
    if (!r) return fail(r.error().display());
    return std::move(*r);
}

} // namespace

Result<std::vector<NewsItem>> read_news(std::string_view body) {
    return read_answer<std::vector<NewsItem>>(body);
}
Result<std::vector<ReviewItem>> read_reviews(std::string_view body) {
    return read_answer<std::vector<ReviewItem>>(body);
}
Result<std::vector<MediaItem>> read_media(std::string_view body) {
    return read_answer<std::vector<MediaItem>>(body);
}
Result<PreviewData> read_preview(std::string_view body) {
    return read_answer<PreviewData>(body);
}

} // namespace ezu
