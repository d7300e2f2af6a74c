#include "app/document_output.h"

#include "app/checked_output.h"
#include "tracing/trace_json.h"

namespace app {

void DocumentOutput::Ended(const tracing::TraceEnd& end, const tracing::RoundsRecord* rounds) {
  report_.Ended(end, rounds);
  if (!WriteOut(out_, tracing::TraceDocument(report_, tool_, rounds)) && onFailure) onFailure();
}

}  // namespace app
