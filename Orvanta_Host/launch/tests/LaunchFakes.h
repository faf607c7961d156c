#pragma once

#include "Orvanta_Host/launch/CommandRunner.h"
#include "Orvanta_Host/launch/CopyFolder.h"
#include "Orvanta_Host/launch/LaunchAgent.h"
#include "Orvanta_Host/launch/ProcessTable.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvanta::test {

// The running copies as a list the test edits; notices are counted, and a test may make a copy
// quit when told, or answer when asked to show itself.
class FakeCopies final : public CopyDirectory {
public:
    std::vector<CopyRecord> live() override { return running; }
    void notify(const CopyRecord& copy) override {
        told.push_back(copy.pid);
        if (onNotify)
            onNotify(copy);
    }
    void askToShow(const CopyRecord& copy) override { asked.push_back(copy.pid); }
    std::optional<bool> showAnswer() override { return answer; }
    std::shared_ptr<void> listen(Listeners listeners) override {
        listeners_ = std::move(listeners);
        return std::make_shared<int>(0);
    }

    // An installed copy asks this one to give way.
    void tell() {
        if (listeners_.giveWay)
            listeners_.giveWay();
    }
    // Another start asks this one to show itself: what it answers.
    std::optional<bool> askThis() { return listeners_.show ? listeners_.show() : std::nullopt; }
    void quit(pid_t pid) {
        std::erase_if(running, [&](const CopyRecord& copy) { return copy.pid == pid; });
    }

    std::vector<CopyRecord> running;
    std::vector<pid_t> told;
    std::vector<pid_t> asked;
    std::optional<bool> answer;
    std::function<void(const CopyRecord&)> onNotify;

private:
    Listeners listeners_;
};

// Processes by pid, with the calls made on them in order ("pin 7", "facts 7", "kill 7").
class FakeProcesses final : public ProcessTable {
public:
    std::optional<ProcessFacts> facts(pid_t pid) override {
        calls.push_back("facts " + std::to_string(pid));
        const auto found = table.find(pid);
        if (found == table.end())
            return std::nullopt;
        return found->second;
    }
    std::unique_ptr<Pinned> pin(pid_t pid, std::error_code& error) override {
        calls.push_back("pin " + std::to_string(pid));
        if (!table.contains(pid)) {
            error = std::make_error_code(std::errc::no_such_process);
            return nullptr;
        }
        return std::make_unique<FakePinned>(*this, pid);
    }

    // The facts of a copy's own process.
    void add(const CopyRecord& copy) {
        table[copy.pid] = ProcessFacts{::getuid(), copy.startTime, copy.executable};
    }

    std::map<pid_t, ProcessFacts> table;
    std::vector<std::string> calls;
    std::function<void(pid_t)> onKill;

private:
    class FakePinned final : public Pinned {
    public:
        FakePinned(FakeProcesses& owner, pid_t pid) : owner_(owner), pid_(pid) {}
        std::error_code kill() override {
            owner_.calls.push_back("kill " + std::to_string(pid_));
            if (owner_.onKill)
                owner_.onKill(pid_);
            return {};
        }

    private:
        FakeProcesses& owner_;
        pid_t pid_;
    };
};

// Answers commands from a table by their whole text ("systemctl --user enable …"); anything not
// in it exits 0 with no output. Records what ran.
class FakeRunner final : public CommandRunner {
public:
    CommandResult run(const std::string& program,
                      const std::vector<std::string>& arguments) override {
        std::string command = program;
        for (const auto& argument : arguments)
            command += " " + argument;
        commands.push_back(command);
        if (onRun)
            onRun(command);
        const auto found = answers.find(command);
        if (found != answers.end())
            return found->second;
        return CommandResult{0, "", ""};
    }

    // Whether a command starting with `prefix` ran.
    bool ran(const std::string& prefix) const {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& command) { return command.starts_with(prefix); });
    }

    std::vector<std::string> commands;
    std::map<std::string, CommandResult> answers;
    std::function<void(const std::string&)> onRun;
};

class MemoryAgentSettings final : public AgentSettings {
public:
    std::optional<std::string> text(const std::string& key) const override {
        const auto found = values.find(key);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    }
    void setText(const std::string& key, const std::string& value) override { values[key] = value; }
    void remove(const std::string& key) override { values.erase(key); }

    std::map<std::string, std::string> values;
};

} // namespace orvanta::test
