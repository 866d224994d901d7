// What the client relies on of a Halvoreen API server: the platform's API
// groups at "v1", the service catalog at "v1beta1", the resources used in each,
// and the two version paths. The Kubernetes core resources are in
// lib/kube/client.h.
#pragma once

#include <string_view>

#include "lib/kube/client.h"

namespace zevo::hvclient {

inline constexpr std::string_view kAppsGroup = "apps.halvoreen.io";
inline constexpr std::string_view kBuildGroup = "build.halvoreen.io";
inline constexpr std::string_view kImageGroup = "image.halvoreen.io";
inline constexpr std::string_view kProjectGroup = "project.halvoreen.io";
inline constexpr std::string_view kRouteGroup = "route.halvoreen.io";
inline constexpr std::string_view kUserGroup = "user.halvoreen.io";
inline constexpr std::string_view kOAuthGroup = "oauth.halvoreen.io";
inline constexpr std::string_view kAuthorizationGroup = "authorization.halvoreen.io";
inline constexpr std::string_view kServiceCatalogGroup = "servicecatalog.k8s.io";

// The apiVersion texts objects of these groups carry.
inline constexpr std::string_view kAppsAPIVersion = "apps.halvoreen.io/v1";
inline constexpr std::string_view kBuildAPIVersion = "build.halvoreen.io/v1";
inline constexpr std::string_view kImageAPIVersion = "image.halvoreen.io/v1";
inline constexpr std::string_view kProjectAPIVersion = "project.halvoreen.io/v1";
inline constexpr std::string_view kRouteAPIVersion = "route.halvoreen.io/v1";
inline constexpr std::string_view kUserAPIVersion = "user.halvoreen.io/v1";
inline constexpr std::string_view kOAuthAPIVersion = "oauth.halvoreen.io/v1";
inline constexpr std::string_view kAuthorizationAPIVersion = "authorization.halvoreen.io/v1";
inline constexpr std::string_view kServiceCatalogAPIVersion = "servicecatalog.k8s.io/v1beta1";

// apps: deployment configurations ("instantiate" and "log" subresources).
inline const kube::Resource kDeploymentConfigs{"apps.halvoreen.io", "v1", "deploymentconfigs"};
// build: build configurations ("instantiate") and builds ("log").
inline const kube::Resource kBuildConfigs{"build.halvoreen.io", "v1", "buildconfigs"};
inline const kube::Resource kBuilds{"build.halvoreen.io", "v1", "builds"};
// image.
inline const kube::Resource kImageStreams{"image.halvoreen.io", "v1", "imagestreams"};
inline const kube::Resource kImageStreamTags{"image.halvoreen.io", "v1", "imagestreamtags"};
inline const kube::Resource kImageStreamImages{"image.halvoreen.io", "v1", "imagestreamimages"};
// project: projects (cluster-scoped) and project requests.
inline const kube::Resource kProjects{"project.halvoreen.io", "v1", "projects"};
inline const kube::Resource kProjectRequests{"project.halvoreen.io", "v1", "projectrequests"};
// route.
inline const kube::Resource kRoutes{"route.halvoreen.io", "v1", "routes"};
// user: only the requesting user, the object named "~".
inline const kube::Resource kUsers{"user.halvoreen.io", "v1", "users"};
inline constexpr std::string_view kCurrentUserName = "~";
// oauth: deleting the access token named by a bearer token ends that login.
inline const kube::Resource kOAuthAccessTokens{"oauth.halvoreen.io", "v1", "oauthaccesstokens"};
// authorization: whether the user may do something (project requests).
inline const kube::Resource kSubjectAccessReviews{"authorization.halvoreen.io", "v1",
                                                  "subjectaccessreviews"};
// service catalog.
inline const kube::Resource kClusterServiceClasses{"servicecatalog.k8s.io", "v1beta1",
                                                   "clusterserviceclasses"};
inline const kube::Resource kClusterServicePlans{"servicecatalog.k8s.io", "v1beta1",
                                                 "clusterserviceplans"};
inline const kube::Resource kServiceInstances{"servicecatalog.k8s.io", "v1beta1",
                                              "serviceinstances"};
inline const kube::Resource kServiceBindings{"servicecatalog.k8s.io", "v1beta1", "servicebindings"};

// Version documents; both answer JSON whose member `gitVersion` is the
// version. The platform's path may be absent on a plain Kubernetes server.
inline constexpr std::string_view kHalvoreenVersionPath = "/version/halvoreen";
inline constexpr std::string_view kKubernetesVersionPath = "/version";

// API status reasons the client reacts to.
inline constexpr std::string_view kReasonNotFound = "NotFound";
inline constexpr std::string_view kReasonForbidden = "Forbidden";

// The phase of a project that can be used.
inline constexpr std::string_view kProjectPhaseActive = "Active";

}  // namespace zevo::hvclient
