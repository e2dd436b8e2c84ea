// An internal fault: a broken invariant the code treats as impossible. The
// module boundary raises it as its dedicated fault exception, never as an
// ordinary failure of the work.
#pragma once

#include <string>

namespace wek {

struct Fault {
    std::string message;
};

}  // namespace wek
