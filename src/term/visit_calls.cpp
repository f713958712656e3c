#include "term/visit_calls.h"

namespace term {

namespace {
VisitCalls* installed = nullptr;
}  // namespace

VisitCalls& visit_calls() {
  return *installed;
}

void set_visit_calls(VisitCalls* calls) {
  installed = calls;
}

}  // namespace term
