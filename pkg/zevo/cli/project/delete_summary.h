// The part of the deletion summary that `project delete` and `app delete`
// share: what deleting one application takes with it.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace zevo::hvclient {
class Client;
}

namespace zevo::cli::project {

// The two headings in which the two summaries differ.
struct DeleteSummaryHeadings {
  std::string storage;   // above a component's storage
  std::string services;  // above the application's services
};

// Prints, as information lines, the application's components (each with its
// URLs and storage), then its services. Failures of the component and URL
// listings are returned ("failed to get Component list", "unable to get
// component description", "Could not get url list"); a failed storage listing
// ends the process; a failed service listing is reported and passed over.
Status PrintApplicationDeleteInfo(hvclient::Client& client, const std::string& appName,
                                  const std::string& projectName,
                                  const DeleteSummaryHeadings& headings);

}  // namespace zevo::cli::project
