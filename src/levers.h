#pragma once
/// The API-billing switch: whether agents receive the application's own API keys.

#include "result.h"

namespace levers {

/// `passLevers` of `active.json` when it is a boolean; false when the file or key is missing.
Result<bool> passed();

}  // namespace levers
