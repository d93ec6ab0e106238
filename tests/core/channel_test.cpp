/*
 * Checks a message channel from both ends: senders that can be copied and moved put values in, and
 * one receiver takes them out by polling or by a timed wait. A receive yields a value, empty or
 * closed, and the tests pin down which one applies as senders come and go. Closed needs two
 * things, no live sender and a drained queue, so tests end a sender's life by moving it into a
 * short inner scope. The threaded tests rely on the same rule to end their receive loops, with a
 * deadline as the backstop.
 */
#include "core/channel.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ezu {
namespace {

using namespace std::chrono_literals;

// Long enough never to fire on a loaded machine, short enough that a broken
// wake-up fails the test instead of hanging it.
constexpr auto kDeadline = 10s;

// Moves the value out of the variant, so it also works for move-only types. Empty and closed both
// become nullopt, so a test that cares which of them it got must look at the variant before
// calling this.
template <class T> std::optional<T> value_of(RecvResult<T>&& r) {
    if (auto* v = std::get_if<0>(&r)) return std::move(*v);
    return std::nullopt;
}

TEST(Channel, EmptyWhileASenderLivesClosedAfterTheLastGoes) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(rx.try_recv()));
    { Sender<int> gone = std::move(tx); }
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx.try_recv()));
    // Closed is final.
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx.try_recv()));
}

TEST(Channel, QueuedMessagesAreDeliveredBeforeClosed) {
    auto [tx, rx] = make_channel<std::string>();
    ASSERT_TRUE(tx.send("a"));
    ASSERT_TRUE(tx.send("b"));
    ASSERT_TRUE(tx.send("c"));
    { Sender<std::string> gone = std::move(tx); }
    // The only sender is already gone here, yet the three strings must come out first, in sending
    // order. Closed may show only once the queue is drained.
    for (std::string_view want : {"a", "b", "c"}) {
        auto got = value_of(rx.try_recv());
        ASSERT_TRUE(got.has_value()) << "expected " << want;
        EXPECT_EQ(*got, want);
    }
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx.try_recv()));
}

TEST(Channel, CopiesOfTheSenderKeepTheChannelOpen) {
    auto [tx, rx] = make_channel<int>();
    // Held in an optional so that reset() can end this copy's life at a chosen point, while the
    // other copy, assigned, lives on.
    std::optional<Sender<int>> copy(tx);
    Sender<int> assigned = *copy;
    { Sender<int> gone = std::move(tx); }
    EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(rx.try_recv())) << "two copies still live";
    copy.reset();
    // The original and the first copy are both gone, so this one sender alone keeps the channel
    // open.
    EXPECT_TRUE(assigned.send(7));
    assigned = Sender<int>(assigned); // self-replacement must not close the channel
    EXPECT_EQ(value_of(rx.try_recv()), 7);
    EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(rx.try_recv()));
    { Sender<int> gone = std::move(assigned); }
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx.try_recv()));
}

TEST(Channel, MovedFromSenderNeitherSendsNorKeepsTheChannelOpen) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> moved = std::move(tx);
    EXPECT_FALSE(tx.send(1)); // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_TRUE(moved.send(2));
    { Sender<int> gone = std::move(moved); }
    // Only the 2 was queued. The refused 1 must not turn up, and the moved-from tx, still in
    // scope, must not hold back the closed state that follows.
    EXPECT_EQ(value_of(rx.try_recv()), 2);
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx.try_recv()));
}

TEST(Channel, SendFailsAndDropsTheValueOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    // The use counts show who still holds a value. The test keeps one reference to each, so a
    // count of 1 means the channel holds none, and a queued pointer would make it 2.
    auto queued = std::make_shared<int>(1);
    auto late = std::make_shared<int>(2);
    ASSERT_TRUE(tx.send(queued));
    EXPECT_FALSE(tx.receiver_gone());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.receiver_gone());
    EXPECT_EQ(queued.use_count(), 1) << "undelivered messages are released with the receiver";
    EXPECT_FALSE(tx.send(late));
    EXPECT_EQ(late.use_count(), 1) << "a refused value is not kept";
}

TEST(Channel, CarriesMoveOnlyValues) {
    auto [tx, rx] = make_channel<std::unique_ptr<int>>();
    ASSERT_TRUE(tx.send(std::make_unique<int>(42)));
    // The pointer can only get here by moves: into the queue, out into the variant and through
    // value_of. A copy anywhere on that path would not compile.
    auto got = value_of(rx.try_recv());
    ASSERT_TRUE(got.has_value());
    ASSERT_NE(*got, nullptr);
    EXPECT_EQ(**got, 42);
}

TEST(Channel, MovedReceiverKeepsItsQueue) {
    auto [tx, rx] = make_channel<int>();
    ASSERT_TRUE(tx.send(5));
    // The move hands over the queue with the 5 in it. The emptied rx must not count as a receiver
    // that has left, or the sends below would be refused.
    Receiver<int> moved = std::move(rx);
    EXPECT_FALSE(tx.receiver_gone());
    EXPECT_EQ(value_of(moved.try_recv()), 5);
    EXPECT_TRUE(tx.send(6));
    // A zero timeout still delivers a message that is already queued.
    EXPECT_EQ(value_of(moved.recv_for(0ms)), 6);
}

TEST(Channel, MessagesArriveInOrderFromAnotherThread) {
    constexpr int kCount = 20000;
    auto [tx, rx] = make_channel<int>();
    // The thread's closure owns the only sender. It is destroyed when the thread finishes, and
    // that closes the channel and ends the loop below, so no end marker is sent.
    std::thread producer([tx = std::move(tx)] {
        for (int i = 0; i < kCount; ++i)
            tx.send(i);
    });
    int expected = 0;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        // The deadline covers the whole loop. Each receive waits at most 100 ms, so this check
        // runs again even when nothing arrives.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "stuck after " << expected;
        auto r = rx.recv_for(100ms);
        // Looked at before the result is moved into value_of, which would report closed and empty
        // alike. An empty result just goes round again.
        if (std::holds_alternative<ChannelClosed>(r)) break;
        if (auto v = value_of(std::move(r))) {
            ASSERT_EQ(*v, expected) << "out of order";
            ++expected;
        }
    }
    producer.join();
    EXPECT_EQ(expected, kCount);
}

TEST(Channel, ManyProducersKeepTheirOwnOrderAndNothingIsLost) {
    constexpr int kProducers = 4;
    constexpr int kEach = 5000;
    struct Msg {
        int producer;
        int seq;
    };
    auto [tx, rx] = make_channel<Msg>();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each thread captures its own copy of tx. The original is dropped after the loop, since
        // while it lived the receiver would never see closed and would run into the deadline.
        producers.emplace_back([p, tx] {
            for (int i = 0; i < kEach; ++i)
                tx.send(Msg{p, i});
        });
    }
    { Sender<Msg> gone = std::move(tx); }

    // The sequence number due next from each producer. Producers may interleave freely: after 0:0,
    // 1:0, 0:1 the entries are 2, 1, 0, 0.
    std::vector<int> next(kProducers, 0);
    int total = 0;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "stuck after " << total;
        auto r = rx.recv_for(100ms);
        if (std::holds_alternative<ChannelClosed>(r)) break;
        if (auto m = value_of(std::move(r))) {
            // The range is checked first because the producer number is used as an index into
            // next.
            ASSERT_GE(m->producer, 0);
            ASSERT_LT(m->producer, kProducers);
            ASSERT_EQ(m->seq, next[m->producer]) << "producer " << m->producer << " out of order";
            ++next[m->producer];
            ++total;
        }
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(total, kProducers * kEach);
}

TEST(Channel, RecvForReturnsEmptyAfterTheTimeout) {
    auto [tx, rx] = make_channel<int>();
    const auto start = std::chrono::steady_clock::now();
    // tx stays alive in this scope, so the timeout must report empty and not closed.
    auto r = rx.recv_for(60ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(r));
    EXPECT_GE(waited, 60ms);
    EXPECT_LT(waited, kDeadline);
}

TEST(Channel, RecvForWakesForAMessageAndForTheLastSenderLeaving) {
    struct Case {
        std::string_view name;
        bool send_first;
    };
    for (const Case& c : {Case{"message", true}, Case{"last sender gone", false}}) {
        auto [tx, rx] = make_channel<int>();
        // The lambda is mutable so that tx can be moved out and destroyed inside the body. In the
        // message case the 9 is sent before the sender leaves, so it must be received ahead of
        // closed.
        std::thread other([tx = std::move(tx), send = c.send_first]() mutable {
            std::this_thread::sleep_for(50ms);
            if (send) tx.send(9);
            Sender<int> gone = std::move(tx);
        });
        const auto start = std::chrono::steady_clock::now();
        auto r = rx.recv_for(kDeadline);
        const auto waited = std::chrono::steady_clock::now() - start;
        other.join();
        // The other thread acts after about 50 ms. A wait that missed the wake-up would last the
        // full 10 s, well over the 5 s allowed here.
        EXPECT_LT(waited, kDeadline / 2) << c.name << ": the wait was not woken";
        if (c.send_first) {
            EXPECT_EQ(value_of(std::move(r)), 9) << c.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<ChannelClosed>(r)) << c.name;
        }
    }
}

} // namespace
} // namespace ezu
