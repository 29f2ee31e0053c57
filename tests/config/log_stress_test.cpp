// Several producer threads log while one consumer keeps taking, publishing and
// freeing the pending list, as the simulation tick does. Run under
// ThreadSanitizer in CI.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/log.h"
#include "tests/config/config_fixture.h"

namespace mlk_test {
namespace {

// 4 producers times 3000 gives 12000 numbered entries in total, in addition to the limited
// messages.
constexpr int kProducers = 4;
constexpr int kPerProducer = 3000;

struct Producer {
    int index;
    SDL_Thread *thread;
};

int produce(void *data) {
    const int index = static_cast<Producer *>(data)->index;
    const std::string subsystem = "Producer" + std::to_string(index);
    uint32_t limited = 0;
    for (int i = 0; i < kPerProducer; ++i) {
        // The loop cycles through three ways of writing, so formatted and direct writes compete
        // for the same list.
        switch (i % 3) {
            case 0: log_info(subsystem.c_str(), "%d %d", index, i); break;
            case 1: log_warn(subsystem.c_str(), "%d %d", index, i); break;
            default: {
                const std::string message = std::to_string(index) + " " + std::to_string(i);
                mlk_log_write(subsystem.c_str(), LOG_LEVEL_ERROR, message.c_str());
                break;
            }
        }
        // Takes the recursive list lock around its last message and notice.
        log_limited(&limited, subsystem.c_str(), LOG_LEVEL_DEBUG, "limited");
    }
    return 0;
}

struct Consumer {
    SDL_atomic_t producers_done;
    // One vector per producer, holding the indices in the order they arrived.
    std::vector<std::vector<int>> seen = std::vector<std::vector<int>>(kProducers);
    int limited_messages = 0;
    int notices = 0;
    int notices_out_of_place = 0;  // not right after the same site's last message
    int malformed = 0;
    std::string previous_subsystem;
    std::string previous_message;
};

void consume_list(Consumer *c) {
    LogEntry *entries = log_get_entries();
    // Publishing before freeing follows the tick's order. With no file and no terminal output,
    // this exercises the publishing code without visible output.
    log_publish(entries);
    for (LogEntry *e = entries; e; e = e->next) {
        int producer = -1;
        int i = -1;
        if (SDL_strcmp(e->message, "limited") == 0) {
            ++c->limited_messages;
        } else if (SDL_strcmp(e->message, "(Too many logs entries like this, not logging it again.)") == 0) {
            ++c->notices;
            // A notice must come directly after the same producer's last "limited" entry. Any
            // other entry in between means log_limited did not hold the lock across both writes.
            if (c->previous_message != "limited" || c->previous_subsystem != e->subsystem) {
                ++c->notices_out_of_place;
            }
        } else if (std::sscanf(e->message, "%d %d", &producer, &i) == 2 && producer >= 0 && producer < kProducers) {
            c->seen[static_cast<size_t>(producer)].push_back(i);
        } else {
            ++c->malformed;
        }
        c->previous_subsystem = e->subsystem;
        c->previous_message = e->message;
    }
    log_free_entries(entries);
}

int consume(void *data) {
    Consumer *c = static_cast<Consumer *>(data);
    // Polls until the main thread reports every producer finished. SDL_Delay(0) only yields the
    // thread.
    while (SDL_AtomicGet(&c->producers_done) == 0) {
        consume_list(c);
        SDL_Delay(0);
    }
    consume_list(c);  // whatever came in after the last round
    return 0;
}

class LogStress : public ConfigTest {};

TEST_F(LogStress, EveryEntryArrivesOnceInProducerOrder) {
    start_logging();  // no file, nothing on the terminal: the list is what is tested

    Consumer consumer;
    SDL_AtomicSet(&consumer.producers_done, 0);
    SDL_Thread *consumer_thread = SDL_CreateThread(consume, "log-consumer", &consumer);
    ASSERT_NE(consumer_thread, nullptr) << SDL_GetError();

    Producer producers[kProducers];
    for (int p = 0; p < kProducers; ++p) {
        producers[p].index = p;
        producers[p].thread = SDL_CreateThread(produce, "log-producer", &producers[p]);
        ASSERT_NE(producers[p].thread, nullptr) << SDL_GetError();
    }
    for (Producer &p : producers) {
        SDL_WaitThread(p.thread, nullptr);
    }
    // Set only after every producer has been joined, so the final consume_list picks up whatever
    // is still pending.
    SDL_AtomicSet(&consumer.producers_done, 1);
    SDL_WaitThread(consumer_thread, nullptr);

    EXPECT_EQ(consumer.malformed, 0);
    // Each producer has its own counter, and log_limited stops a site at 30 entries followed by
    // one notice. The expected total is therefore 30 limited entries and one notice per producer.
    EXPECT_EQ(consumer.limited_messages, 30 * kProducers);
    EXPECT_EQ(consumer.notices, kProducers);
    EXPECT_EQ(consumer.notices_out_of_place, 0);
    for (int p = 0; p < kProducers; ++p) {
        const auto &seen = consumer.seen[static_cast<size_t>(p)];
        ASSERT_EQ(seen.size(), static_cast<size_t>(kPerProducer)) << "producer " << p;
        // Every index from 0 to 2999 must appear once, in order: nothing lost, duplicated or
        // reordered within a producer.
        for (int i = 0; i < kPerProducer; ++i) {
            ASSERT_EQ(seen[static_cast<size_t>(i)], i) << "producer " << p;
        }
    }
}

}  // namespace
}  // namespace mlk_test
