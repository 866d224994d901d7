// The questions `service create` asks when it is given no service type: the
// category and class (with a block of details about the highlighted class),
// the plan, the plan's parameters and the service's name. A prompt's error
// goes to log::HandleError: Ctrl-C ends the process, anything else leaves the
// answer empty.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/term/prompt.h"
#include "pkg/hvclient/catalog_objects.h"
#include "pkg/service/service.h"

namespace zevo::cli::service::ui {

using ClassesByCategory = std::map<std::string, std::vector<hvclient::ClusterServiceClass>>;
using PlansByName = std::map<std::string, hvclient::ClusterServicePlan>;

// Where the questions read and draw; the standard streams by default.
void SetPromptStreamsForTesting(term::PromptStreams streams);

// Category, then class of that category; the class and its external name.
std::pair<hvclient::ClusterServiceClass, std::string> SelectClassInteractively(
    const ClassesByCategory& classes_by_category);
std::string SelectPlanNameInteractively(const PlansByName& plans, const std::string& message);
// Required parameters in name order, then, when the user wants to, the others.
std::map<std::string, std::string> EnterServicePropertiesInteractively(
    const hvclient::ClusterServicePlan& plan);
std::string EnterServiceNameInteractively(const std::string& default_name,
                                          const std::string& message,
                                          const term::Validator& validator);
// The plan names in ascending byte order.
std::vector<std::string> GetServicePlanNames(const PlansByName& plans);
// The text between the style's escape code and the reset code ("default+b",
// "default+bu", "cyan", "reset").
std::string StyledOutput(std::string_view text, std::string_view style);

// ---- pieces of the questions, exposed for their tests ----
std::vector<std::string> getServiceClassesCategories(const ClassesByCategory& classes);
std::map<std::string, hvclient::ClusterServiceClass> getServiceClassMap(
    const std::vector<hvclient::ClusterServiceClass>& classes);
std::vector<std::string> getServiceClassNames(
    const std::map<std::string, hvclient::ClusterServiceClass>& classes);
// The details block of the highlighted entry of a class selection.
std::string displayClassInfo(const std::map<std::string, hvclient::ClusterServiceClass>& classes,
                             int index, const std::vector<std::string>& page);
std::string classInfoItem(const std::string& label, const std::string& value);
std::string getLongDescription(const hvclient::ClusterServiceClass& service_class);
// `text` wrapped to the width of standard input's terminal (80 when unknown).
std::string wrapIfNeeded(const std::string& text, std::size_t prefix_length);
std::string wrapIfNeeded(const std::string& text, std::size_t prefix_length, std::size_t width);
std::string propDesc(const ::zevo::service::ServicePlanParameter& parameter);

}  // namespace zevo::cli::service::ui
