/*
 * Passes every failure text through log::redact before the exception stores it.
 */
#include "net/http_client.h"
#include "sentrel/engine/log.h"

namespace sentrel::net {

HttpError::HttpError(const std::string& text) : std::runtime_error(log::redact(text)) {}

}  // namespace sentrel::net
