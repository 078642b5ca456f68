// The Zabbix API's answers: a "problem.get" response body, then (after a NUL
// byte) the "trigger.get" response body, read as a refresh reads them.
#include "fuzz_support.h"
#include "services/zabbix_parse.h"
#include "ui/age_text.h"

// Takes the input through the problem steps, then the trigger steps, and traps when entry counts
// disagree. The list of open problems feeds both halves, so its size is the measure: briefs and
// problems must equal it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace zabbix = sentrel::zabbix;
  const auto [problemBody, triggerBody] =
      sentrel::fuzz::splitAtNul(sentrel::fuzz::text(data, size));
  // Named captures, because not every compiler lets a bare [&] capture structured bindings.
  sentrel::fuzz::expectOnlyReportedFailures(
      [&, problemBody = problemBody, triggerBody = triggerBody] {
        const auto response = zabbix::decodeResponse(problemBody);
        const auto& all = zabbix::resultArray(response);
        const auto list = zabbix::openProblems(all);
        if (list.size() > all.size()) __builtin_trap();
        if (zabbix::parseBriefs(list).size() != list.size()) __builtin_trap();
        (void)zabbix::versionNumbers(std::string(problemBody));
        std::set<std::string> closable;
        const auto ids = zabbix::triggerIds(list);
        if (ids.size() > list.size()) __builtin_trap();
        // With no ids the trigger body is never decoded and closable stays empty, whatever the
        // second half holds.
        if (!ids.empty()) {
          const auto triggers = zabbix::decodeResponse(triggerBody);
          closable = zabbix::closableTriggers(zabbix::resultArray(triggers));
        }
        const auto problems = zabbix::parseProblems(list, closable);
        if (problems.size() != list.size()) __builtin_trap();
        // A clock later than now would make this age negative.
        for (const auto& p : problems)
          (void)sentrel::agoText(std::chrono::system_clock::now() - p.clock);
      });
  return 0;
}
