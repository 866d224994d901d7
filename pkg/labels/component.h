// The labels and annotations of a classic component's cluster objects. Every
// object is found again by these labels, never by a name kept locally.
//
//   create:  labels::GetLabels("web", "shop", true)   plus the type labels
//   select:  util::ConvertLabelsToSelector(labels::GetLabels("web", "shop", false))
//            -> "app.kubernetes.io/instance=web,app.kubernetes.io/part-of=shop"
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/labels/application.h"

namespace zevo::component::labels {

// The component an object belongs to.
inline constexpr std::string_view kComponentLabel = "app.kubernetes.io/instance";
// Type labels: the builder image's name (no namespace, no tag) and its tag
// ("latest" when the reference has none, empty for a reference by digest).
inline constexpr std::string_view kComponentTypeLabel = "app.kubernetes.io/name";
inline constexpr std::string_view kComponentTypeVersion = "app.halvoreen.io/runtime-version";
// Annotations: the source type ("git", "local" or "binary") and, for a git
// source, the repository URL.
inline constexpr std::string_view kComponentSourceTypeAnnotation =
    "app.kubernetes.io/component-source-type";
inline constexpr std::string_view kComponentVCSURIAnnotation = "app.halvoreen.io/vcs-uri";
// The label the platform client puts on a deployment configuration's selector
// and pod template, valued with the object name: pods are found by it.
inline constexpr std::string_view kDeploymentConfigLabel = "deploymentconfig";

using Labels = application::labels::Labels;

// A new map: the application's labels (GetLabels of application::labels with
// the same `additional`) plus kComponentLabel = component.
Labels GetLabels(std::string_view component, std::string_view application, bool additional);

// The type labels of a builder image: kComponentTypeLabel = name,
// kComponentTypeVersion = tag (kept also when empty).
Labels GetTypeLabels(std::string_view image_name, std::string_view image_tag);

}  // namespace zevo::component::labels
