// The page's files (frontend/dist), embedded into the program when it is built.
#pragma once

#include "shell/shell.hpp"

namespace orvanta::shell {

// Every file of the page, by its path under frontend/dist.
Assets Frontend();

}  // namespace orvanta::shell
