/*
 * Pins how raw failure text and Error values become the Russian messages a player reads. Nearly
 * every test walks a table, calls one function per row and prints the row's name on a mismatch.
 * The tests move from bare text with an optional status, through an Error whose kind, status and
 * errno outrank its words, to the path that also returns a technical detail. Expected messages are
 * spelled out here, so a changed wording fails a test. Where stderr is captured, each capture must
 * be read before the next begins, because gtest allows only one at a time.
 */
#include "backend/user_errors.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ezu {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Results are compared with these texts whole, so changing even a dash or a full stop in a message
// means changing it here too. They view string literals, which live for the whole run, so the
// tables below can hold plain views of them.
constexpr std::string_view kTimeout =
    "Превышено время ожидания. Проверьте интернет и попробуйте ещё раз.";
constexpr std::string_view kDns =
    "Не удалось определить адрес сервера. Похоже на проблему с DNS у провайдера.";
constexpr std::string_view kCert =
    "Ошибка TLS-сертификата. Проверьте, что время на компьютере правильное.";
constexpr std::string_view kConnect =
    "Не удалось подключиться к серверу. Возможно, нет интернета или соединение блокируется.";
constexpr std::string_view kSession = "Сессия истекла — войдите снова";
constexpr std::string_view kNetwork = "Сетевая ошибка. Проверьте интернет и попробуйте ещё раз.";
// Statuses without a message of their own end here; the tables check 416 and 418.
constexpr std::string_view kUnexpected = "Сервер ответил неожиданно — попробуйте позже";
// The 5xx statuses share this one text; the tables check 500, 502, 503 and 599.
constexpr std::string_view kUnavailable = "Сервис временно недоступен";
constexpr std::string_view kTooMuch = "Сервер прислал слишком большой ответ. Попробуйте позже.";
constexpr std::string_view kBadManifest =
    "Список файлов пака на сервере составлен с ошибкой — загрузка отменена. Попробуйте позже.";

// A status that is passed in or found in the text picks the message. Without one, keywords in the
// text decide, and text with no known keyword ends as the general network error.
TEST(UserErrorForResponse, MapsStatusesAndKeywords) {
    // An empty status means the function has to find one in the raw text itself. The two rows that
    // pass 403 and 502 stand for callers that already know it.
    struct Case {
        std::string_view name;
        std::string_view raw;
        std::optional<int> status;
        std::string_view want;
    };
    // A status is exactly three digits from 100 to 599 after an HTTP marker. "HTTP 4040 timed out"
    // must not be read as 404 with a digit left over, so its words give the time-out. "HTTP 600,
    // then HTTP 502" shows that the search goes on past an invalid number and finds the 502.
    const Case cases[] = {
        {"400", "HTTP 400", {}, "Проверьте введённые данные"},
        {"401", "HTTP 401", {}, kSession},
        {"403", "HTTP 403 (auth)", {}, "Недостаточно прав для этого действия"},
        {"404", "HTTP 404", {}, "Не найдено"},
        {"409", "HTTP 409", {}, "Конфликт: запись уже существует"},
        {"422", "HTTP 422", {}, "Сервер не принял данные — проверьте поля"},
        {"429", "HTTP 429", {}, "Слишком много попыток — подождите минуту"},
        {"503", "HTTP 503", {}, kUnavailable},
        {"599 is still a server failure", "HTTP 599", {}, kUnavailable},
        {"418 is unexpected", "HTTP 418", {}, kUnexpected},
        {"status line form", "GET x: HTTP/1.1 404 Not Found", {}, "Не найдено"},
        {"version runs before the status are skipped",
         "launcher 0.1.91: HTTP 500",
         {},
         kUnavailable},
        {"four digits are no status", "HTTP 4040 timed out", {}, kTimeout},
        {"099 is no status", "HTTP 099 connection refused", {}, kConnect},
        {"600 is no status", "HTTP 600", {}, kNetwork},
        {"later valid status after an invalid one", "HTTP 600, then HTTP 502", {}, kUnavailable},
        // Numbers inside transport errors are not statuses.
        {"port number",
         "GET http://10.0.0.5:443/api: error sending request: Failed to connect",
         {},
         kConnect},
        {"address octets", "connect 192.168.100.200:25565: Connection refused", {}, kConnect},
        {"errno value", "read resp len: varint byte: os error 110 timed out", {}, kTimeout},
        {"known status wins over the text", "connect 127.0.0.1:500 refused", 403,
         "Недостаточно прав для этого действия"},
        {"known status 5xx", "whatever", 502, kUnavailable},
        {"timeout before connection", "connect timed out", {}, kTimeout},
        {"dns before connect", "dns error while connecting", {}, kDns},
        {"certificate", "invalid peer certificate", {}, kCert},
        {"token", "Invalid Token", {}, kSession},
        {"russian time-out words", "Превышено время ожидания", {}, kTimeout},
        {"nothing known", "something odd", {}, kNetwork},
    };
    for (const Case& c : cases) {
        // Capturing keeps the log lines of some thirty rows out of the test output; the log's
        // wording is checked in the next test.
        CaptureStderr();
        // The body is empty here, so only the raw text and the known status can affect the
        // message.
        std::string got = user_error_for_response(c.raw, "", c.status);
        (void)GetCapturedStderr();
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// Checks the log alone. The returned message is dropped on purpose, since the table above covers
// it.
TEST(UserErrorForResponse, LogsRawTextBodyAndUnexpectedStatus) {
    CaptureStderr();
    (void)user_error_for_response("  HTTP 418 (auth) \n", "  {\"x\":1}\n", std::nullopt);
    std::string log = GetCapturedStderr();
    // Both inputs are trimmed before logging: the leading spaces and the trailing newline are gone
    // from the text and from the body. The second line appears because 418 has no message of its
    // own, so its number would otherwise be lost behind the general text.
    EXPECT_EQ(log, "[error-ux] HTTP 418 (auth); raw body (диагностика): {\"x\":1}\n"
                   "[error-ux] неожиданный HTTP-статус 418\n");

    CaptureStderr();
    (void)user_error_for_response("HTTP 404", " \t ", std::nullopt);
    // A body of only spaces and tabs counts as no body, so the "raw body" part is left out. 404
    // has its own message, so no line about an unexpected status follows.
    EXPECT_EQ(GetCapturedStderr(), "[error-ux] HTTP 404\n");
}

// Builds an Error with exactly the facts a row names. Without a status none is set, which is
// different from a status of 0. The kind is set last, so it is the row's kind that stands in the
// end.
Error with(std::string text, ErrorKind kind, std::optional<int> status = std::nullopt) {
    Error e(std::move(text));
    if (status) e.set_http_status(*status);
    e.set_kind(kind);
    return e;
}

// The facts decide, not the words: one text under different kinds gives
// each kind's message, and words that would mislead the keyword rules
// ("timed out" in a refusal, "HTTP 500" in a time-out) change nothing.
TEST(UserErrorFor, DecidesByKindAndStatusBeforeText) {
    struct Case {
        std::string_view name;
        Error error;
        std::string_view want;
    };
    // Under the keyword rules this text means a time-out, as the Network row below shows. Any
    // other message for it therefore proves that the kind, status or errno decided.
    const std::string same = "connection timed out";
    // Rejected is split by status: 401 and 400 ask for a new login, while 403 speaks of rights.
    // Connect still looks at the words, but only to single out name resolution and certificates;
    // "HTTP 401" under it stays a connection failure. Other and Network carry no deciding fact, so
    // the text rules apply, unless an errno such as EMSGSIZE or EPROTO settles it first.
    const Case cases[] = {
        {"time-out", with(same, ErrorKind::Timeout), kTimeout},
        {"connect", with(same, ErrorKind::Connect), kConnect},
        {"rejected 401", with(same, ErrorKind::Rejected, 401), kSession},
        {"rejected invalid token under 400", with(same, ErrorKind::Rejected, 400), kSession},
        {"rejected 403 is about rights", with(same, ErrorKind::Rejected, 403),
         "Недостаточно прав для этого действия"},
        {"cancelled", with(same, ErrorKind::Cancelled), "Отменено"},
        {"program", with(same, ErrorKind::ProgramUnusable),
         "Не удалось запустить программу. Проверьте, что она установлена и доступна."},
        {"http 500 by its status", with(same, ErrorKind::Http, 500), kUnavailable},
        {"status text in a time-out", with("HTTP 500", ErrorKind::Timeout), kTimeout},
        {"status text in a connect failure", with("HTTP 401", ErrorKind::Connect), kConnect},
        {"connect by name resolution",
         with("dns error: name resolution failed", ErrorKind::Connect), kDns},
        {"connect by certificate", with("SSL certificate problem", ErrorKind::Connect), kCert},
        {"no facts: the text's rules", with("HTTP 401", ErrorKind::Other), kSession},
        {"no facts: keywords", with(same, ErrorKind::Network), kTimeout},
        {"an answer over its cap", with(same, ErrorKind::Other).set_errno(EMSGSIZE), kTooMuch},
        {"a refused manifest", with(same, ErrorKind::Other).set_errno(EPROTO), kBadManifest},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        std::string got = user_error_for(c.error);
        // Read inside the loop so that each row is checked against its own log and the next
        // capture can start.
        std::string log = GetCapturedStderr();
        EXPECT_EQ(got, c.want) << c.name;
        // The raw text is still logged for diagnosis.
        EXPECT_NE(log.find("[error-ux] " + c.error.to_string()), std::string::npos)
            << c.name << ": " << log;
    }
}

// A retry is offered only where trying again may succeed.
TEST(RetryMayMend, NetworkAndServiceTroubleYesRefusalsAndBadInputNo) {
    // The wanted answer is only yes or no; the message shown for the same error plays no part
    // here.
    struct Case {
        std::string_view name;
        Error error;
        bool want;
    };
    // The text is "x" in every row, so the answer can come only from the kind and the status. Http
    // alone does not settle it: 503 and 429 may pass with time, while 409 and 400 would fail again
    // in the same way.
    const Case cases[] = {
        {"time-out", with("x", ErrorKind::Timeout), true},
        {"connect", with("x", ErrorKind::Connect), true},
        {"network", with("x", ErrorKind::Network), true},
        {"unavailable", with("x", ErrorKind::Unavailable), true},
        {"503", with("x", ErrorKind::Http, 503), true},
        {"429", with("x", ErrorKind::Http, 429), true},
        {"wrong password 401", with("x", ErrorKind::Rejected, 401), false},
        {"forbidden 403", with("x", ErrorKind::Rejected, 403), false},
        {"name taken 409", with("x", ErrorKind::Http, 409), false},
        {"bad input 400", with("x", ErrorKind::Http, 400), false},
        {"not found 404", with("x", ErrorKind::NotFound, 404), false},
        {"parse", with("x", ErrorKind::Parse), false},
        {"cancelled", with("x", ErrorKind::Cancelled), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(retry_may_mend(c.error), c.want) << c.name;
}

TEST(UserErrorText, SplitsShortLongAndTechnicalTexts) {
    // These two lengths sit on either side of the limit: 120 characters are shown as they are, 121
    // are cut.
    const std::string line120(120, 'a');
    const std::string line121(121, 'a');
    // No wanted detail means the shown text already says everything. Otherwise the detail is the
    // full raw text, including what the shown text left out.
    struct Case {
        std::string_view name;
        std::string raw;
        std::string want_text;
        std::optional<std::string> want_detail;
    };
    // A cut text still fits the limit: 121 letters become 119 plus the ellipsis, 120 characters in
    // all. Text with a link, "Caused by" or an arrow is technical, so a fixed message replaces it
    // and the raw text moves to the detail. "Ой." is too short to stand as a sentence, so the cut
    // goes on to the end of the first line.
    const Case cases[] = {
        {"empty", "", "Что-то пошло не так. Попробуйте ещё раз.", std::nullopt},
        {"white space only", " \n\t ", "Что-то пошло не так. Попробуйте ещё раз.", std::nullopt},
        {"short plain", "Пароль слишком короткий", "Пароль слишком короткий", std::nullopt},
        {"120 characters stay whole", line120, line120, std::nullopt},
        {"121 characters take the long path", line121, std::string(119, 'a') + "…", line121},
        {"120 Cyrillic characters are one line",
         [] {
             // Built in a loop because the count constructor of std::string repeats a single byte,
             // and this letter takes two in UTF-8. The result is 240 bytes but 120 characters, so
             // a limit counted in bytes would wrongly cut it.
             std::string s;
             for (int i = 0; i < 120; ++i)
                 s += "ж";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 120; ++i)
                 s += "ж";
             return s;
         }(),
         std::nullopt},
        {"two lines keep the first sentence",
         "Не удалось сохранить файл настроек. Попробуйте снова.\nдетали",
         "Не удалось сохранить файл настроек.",
         "Не удалось сохранить файл настроек. Попробуйте снова.\nдетали"},
        {"an early full stop does not end the sentence",
         "Ой. Что-то сломалось при загрузке данных\nx", "Ой. Что-то сломалось при загрузке данных",
         "Ой. Что-то сломалось при загрузке данных\nx"},
        {"a link is technical", "GET https://example.com/api: timed out", std::string(kTimeout),
         "GET https://example.com/api: timed out"},
        {"caused by is technical", "load failed\nCaused by: connection refused",
         std::string(kConnect), "load failed\nCaused by: connection refused"},
        {"an error chain is technical", "a → b", std::string(kNetwork), "a → b"},
        {"host names are hidden", "Сервер play.example.org не ответил", "Сервер сервера не ответил",
         std::nullopt},
    };
    for (const Case& c : cases) {
        UserErrorText got = user_error_text(c.raw);
        EXPECT_EQ(got.text, c.want_text) << c.name;
        // Compares the optionals themselves, so an empty detail in place of no detail also fails.
        EXPECT_EQ(got.detail, c.want_detail) << c.name;
    }
}

// The raw failures of a pack sync as the play road shows them: every one a
// fixed user text or a text written for the player, never the raw text,
// which stays as the detail.
TEST(UserErrorForFailure, SyncFailuresBecomeUserTextsWithTheRawDetail) {
    struct Case {
        std::string_view name;
        Error error;
        std::string_view want;
    };
    // These words name no time-out, so the message can come only from the kind. The added context
    // also checks that the kind survives wrapping.
    Error timeout("error reading response body", ErrorKind::Timeout);
    timeout.context("read manifest body");
    // Several rows carry words that point elsewhere. ESTALE must win over the "HTTP 404" beside
    // it, which would otherwise read as not found, and ENOSPC must win although the path contains
    // "connect". For Russian text with a technical cause, the cause picks the message: "HTTP 404"
    // gives the not-found text, not the sentence about Java.
    const Case cases[] = {
        {"status in the text", Error("manifest: HTTP 503"), "Сервис временно недоступен"},
        {"refused range", Error("worker 3 big/asset-b.bin: HTTP 416"),
         "Сервер ответил неожиданно — попробуйте позже"},
        {"cut body",
         Error("read manifest body: error reading response body: transfer closed "
               "with 218350 bytes remaining to read"),
         "Сетевая ошибка. Проверьте интернет и попробуйте ещё раз."},
        {"low speed",
         Error("x.bin: error reading response body: Operation too slow. Less than "
               "1024 bytes/sec transferred the last 30 seconds"),
         "Сетевая ошибка. Проверьте интернет и попробуйте ещё раз."},
        {"time-out kind", timeout,
         "Превышено время ожидания. Проверьте интернет и попробуйте ещё раз."},
        {"hash mismatch on every attempt",
         Error("a.jar: sha256 mismatch (expected 00, got 11)").set_errno(EBADMSG),
         "Файл пака приходит повреждённым (не совпадает контрольная сумма). Попробуйте "
         "позже."},
        {"pack changed", Error("a.jar: HTTP 404").set_errno(ESTALE),
         "Сборка обновилась во время загрузки. Нажмите «Играть» ещё раз."},
        // The disk's refusals by errno, whatever the path and the system's
        // words around them say.
        {"full disk",
         Error::from_errno("Недостаточно места на диске", ENOSPC)
             .context("write /data/instances/main/pack/connect.bin.tmp"),
         "Недостаточно места на диске"},
        {"quota", Error::from_errno("write /data/x.tmp", EDQUOT), "Недостаточно места на диске"},
        {"read-only", Error::from_errno("create /data/instances", EROFS),
         "Папка данных доступна только для чтения"},
        {"no rights", Error::from_errno("open /data/runtime/x.part", EACCES),
         "Нет прав на запись в папку данных"},
        {"cancel", Error("отменено", ErrorKind::Cancelled), "Отменено"},
        {"Russian with a status", Error("Не удалось подготовить Java 21: runtime zip: HTTP 404"),
         "Не найдено"},
        {"Russian with an English cause",
         Error("Не удалось подключиться к серверу: TCP connect failed: Connection refused"),
         "Не удалось подключиться к серверу. Возможно, нет интернета или соединение "
         "блокируется."},
        {"written for the player", Error("подпись манифеста НЕВЕРНА — возможна подмена пака"),
         "подпись манифеста НЕВЕРНА — возможна подмена пака"},
        // The service's doing, not the network's: by kind, and by the cap's
        // words where a caller passed the text on without its kind.
        {"answer over its cap",
         Error("error reading response body: response body larger than 8388608 bytes")
             .set_errno(EMSGSIZE),
         kTooMuch},
        {"cap in words only",
         Error("parse: error reading response body: response body larger than 65536 bytes",
               ErrorKind::Parse),
         kTooMuch},
        {"manifest over its cap", Error("read manifest body: larger than 64.0 MiB"), kTooMuch},
        {"manifest nested too deep",
         Error("parse manifest JSON: recursion limit exceeded at line 1 column 128")
             .set_errno(EPROTO),
         kBadManifest},
        {"manifest path leaving the pack",
         Error("disallowed path component in manifest: ../x.jar").set_errno(EPROTO), kBadManifest},
    };
    // The list of fixed messages, used below to prove that a replaced text is one of them and not
    // a piece of the raw failure.
    const auto fixed = fixed_user_error_texts();
    for (const Case& c : cases) {
        UserErrorText got = user_error_for_failure(c.error);
        EXPECT_EQ(got.text, c.want) << c.name;
        // There are two allowed outcomes. Text written for the player is shown unchanged and has
        // no detail, as with the manifest signature row. Everything else is replaced, and then the
        // raw text must be kept.
        if (got.text == c.error.to_string()) {
            EXPECT_FALSE(got.detail.has_value()) << c.name << ": shown whole, nothing behind it";
        } else {
            // A missing detail becomes an empty string here and fails, since every raw text in the
            // table has words in it.
            EXPECT_EQ(got.detail.value_or(""), c.error.to_string()) << c.name;
            EXPECT_NE(std::find(fixed.begin(), fixed.end(), got.text), fixed.end()) << c.name;
        }
    }
}

// Host names are replaced by a plain word, while dotted names that are not hosts must come through
// unchanged.
TEST(TidyErrorText, HidesHostsButNotFilesOrVersions) {
    struct Case {
        std::string_view name;
        std::string_view in;
        std::string_view want;
    };
    // What follows the last dot matters: "abcdefg" is too long and "c0m" has a digit, so neither
    // counts as a host, and neither do versions or known file endings such as json, log and zip.
    // Case is ignored. Brackets and full stops around a host stay, so "(api.example.com)." becomes
    // "(сервера).".
    const Case cases[] = {
        {"host in parentheses with a full stop", "нет ответа (api.example.com).",
         "нет ответа (сервера)."},
        {"two spaces stay", "a  b", "a  b"},
        {"punctuation only", "ошибка ... !!", "ошибка ... !!"},
        {"dotted version stays", "версия 1.20.4 устарела", "версия 1.20.4 устарела"},
        {"file names stay", "не удалось записать config.json и launcher.log",
         "не удалось записать config.json и launcher.log"},
        {"archive names stay", "битый архив pack.zip", "битый архив pack.zip"},
        {"mixed case host", "Нет связи с Play.Example.RU", "Нет связи с сервера"},
        {"label too long", "see foo.abcdefg", "see foo.abcdefg"},
        {"path is no host", "open a/b.com", "open a/b.com"},
        {"digits in the last label", "host example.c0m", "host example.c0m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tidy_error_text(c.in), c.want) << c.name;
}

} // namespace
} // namespace ezu
