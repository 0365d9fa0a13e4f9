// The service's routes, one group per resource. Each group registers its own
// routes; a handler parses the request, calls the store or the jobs, and
// shapes the answer.
#pragma once

#include "routes/router.hpp"

namespace orvantide::server {

class HttpServer;
class Service;

// What every answer shares (cross-origin headers, error bodies, the
// preflight answer, the request log) and /health.
void register_common_routes(HttpServer& server, bool log_requests);
// /user/...: sign-in, registration, profile, preferences, account deletion.
void register_account_routes(Router& r);
// /payment/..., /money/..., /stripe/...: the plan pages.
void register_subscription_routes(Router& r);
// /audio/...: the library, the processing queue and new conversions.
void register_library_routes(Router& r, Service& svc);
// /pdf/get-upload-url and /storage/...: signed upload forms and the files posted with them.
void register_upload_routes(Router& r, Service& svc);
// /media/...: audio and covers at signed addresses, without a token.
void register_media_routes(Router& r);
// /notes/...
void register_note_routes(Router& r);

}  // namespace orvantide::server
