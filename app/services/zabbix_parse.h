// Reading the Zabbix API's answers, without I/O: the service, the tests and
// the fuzzers share these.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/json.h"
#include "services/zabbix_service.h"

namespace sentrel::zabbix {

// A response body as its object; an API error fails with ServiceError,
// anything not an object with a failure.
json::Json decodeResponse(std::string_view body);
// A version text's major and minor numbers ("6.0.14" -> {6, 0}).
std::optional<std::pair<int, int>> versionNumbers(const std::string& version);
// Whether an API version takes the token in the body ("auth"), not the header.
bool tokenInBody(const std::string& version);
// Every open problem as the summary reads it; fails on an "eventid" that
// is not a string.
std::vector<ZabbixProblemBrief> parseBriefs(const json::Json& problems);
// Its "result", which must be an array.
const json::Json& resultArray(const json::Json& response);
// The entries still open: "r_eventid" "0" (or missing).
json::Json openProblems(const json::Json& problems);
// Trigger ids of the trigger-raised problems, first occurrence first.
json::Json triggerIds(const json::Json& problems);
// Triggers of a "trigger.get" result that allow manual closing.
std::set<std::string> closableTriggers(const json::Json& triggers);
// The problems of a "problem.get" result; fails on an "eventid" or "name"
// that is not a string.
std::vector<ZabbixProblem> parseProblems(const json::Json& problems,
                                         const std::set<std::string>& closable);
// User id -> login name, from the "acknowledges" of an "event.get" result.
std::map<std::string, std::string> ackUserNames(const json::Json& events);

}  // namespace sentrel::zabbix
