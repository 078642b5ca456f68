// The Zabbix API's answers: a "problem.get" response body, then (after a NUL
// byte) the "trigger.get" response body, read as a refresh reads them.
#include "fuzz_support.h"
#include "services/zabbix_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sentrel::ZabbixService;
  // Without a NUL byte in the input there is no separate trigger text; the split decides what each
  // of the two decoders gets to read.
  const auto [problemBody, triggerBody] =
      sentrel::fuzz::splitAtNul(sentrel::fuzz::text(data, size));
  // The two names are structured bindings, which C++17 does not let a lambda capture directly,
  // hence the copies under the same names.
  sentrel::fuzz::expectOnlyReportedFailures(
      [&, problemBody = problemBody, triggerBody = triggerBody] {
        const auto response = ZabbixService::_decodeResponse(problemBody);
        const auto& all = ZabbixService::_resultArray(response);
        const auto list = ZabbixService::_openProblems(all);
        // Picking the open problems may drop entries but never add any, while both parsers further
        // down must return one result for each entry they are given.
        if (list.size() > all.size()) __builtin_trap();
        if (ZabbixService::_parseBriefs(list).size() != list.size()) __builtin_trap();
        (void)ZabbixService::_versionNumbers(std::string(problemBody));
        std::set<std::string> closable;
        const auto ids = ZabbixService::_triggerIds(list);
        if (ids.size() > list.size()) __builtin_trap();
        // Without trigger ids the second body is not decoded at all, and the problems are parsed
        // with an empty closable set.
        if (!ids.empty()) {
          const auto triggers = ZabbixService::_decodeResponse(triggerBody);
          closable = ZabbixService::_closableTriggers(ZabbixService::_resultArray(triggers));
        }
        const auto problems = ZabbixService::_parseProblems(list, closable);
        if (problems.size() != list.size()) __builtin_trap();
        for (const auto& p : problems) (void)p.timeAgo();
      });
  return 0;
}
