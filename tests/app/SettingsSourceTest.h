// SettingsSourceTest: the base of the tests of a source of settings (the
// command line, the configuration file). check applies each row's inputs to
// fresh defaults and the clients of a new cycle, then the fields the row names
// must hold its values; checkCurrent likewise checks which clients they
// leave current.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra::test {

struct TextIs {
    SharedString Settings::*field;
    std::string value;
};

// A number, switch or choice of the settings, read as an int.
struct NumberIs {
    template <typename T, typename Group>
    NumberIs(T Group::*field, int expected)
        : read([field](const Settings& s) { return static_cast<int>(s.*field); }),
          value(expected) {}

    std::function<int(const Settings&)> read;
    int value;
};

struct SettingsRow {
    std::vector<std::string> inputs;
    std::vector<TextIs> texts;
    std::vector<NumberIs> numbers;
};

// The sender and reader that the inputs leave current.
struct CurrentRow {
    std::vector<std::string> inputs;
    const MessageSender* sender;
    const MailboxReader* reader;
};

class SettingsSourceTest : public ::testing::Test {
protected:
    // Hands the inputs (arguments or lines) to the source under test.
    virtual void apply(const std::vector<std::string>& inputs) = 0;

    void check(const std::vector<SettingsRow>& rows) {
        forEachApplied(rows, [this](const SettingsRow& row) {
            for (const TextIs& t : row.texts) EXPECT_EQ((settings.*t.field).str(), t.value);
            for (const NumberIs& n : row.numbers) EXPECT_EQ(n.read(settings), n.value);
        });
    }

    void checkCurrent(const std::vector<CurrentRow>& rows) {
        forEachApplied(rows, [this](const CurrentRow& row) {
            EXPECT_EQ(clients.currentSender, row.sender);
            EXPECT_EQ(clients.currentReader, row.reader);
        });
    }

    static std::string trace(const std::vector<std::string>& inputs) {
        std::string text;
        for (const std::string& input : inputs) text += "[" + input.substr(0, 40) + "] ";
        return text;
    }

    Settings settings;
    Clients clients{SharedString()};

private:
    template <typename Row, typename Expect>
    void forEachApplied(const std::vector<Row>& rows, Expect expect) {
        for (const Row& row : rows) {
            SCOPED_TRACE(trace(row.inputs));
            settings.reset();
            clients.startCycle();
            apply(row.inputs);
            expect(row);
        }
    }
};

}  // namespace vandra::test
