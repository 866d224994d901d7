// What the program relies on of the images outside it: the bootstrap image,
// which brings the process supervisor and its tools, and the builder images,
// which hold a runtime under /opt/app-root and describe it in labels.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zevo::hvclient {

// ---- Bootstrap image ----

// When set (even to the empty text) it names the bootstrap image to use.
inline constexpr std::string_view BootstrapperImageEnvVar = "ZEVO_BOOTSTRAPPER_IMAGE";
// The bootstrap image used otherwise (tag "1.1.2"); chosen when the program
// is built (CMake cache variable ZEVO_DEFAULT_BOOTSTRAPPER_IMAGE).
extern const std::string_view DefaultBootstrapperImage;
// $ZEVO_BOOTSTRAPPER_IMAGE when set (even empty), else DefaultBootstrapperImage.
std::string GetBootstrapperImage();

// The tree the bootstrap image carries, and where each use copies it: the
// shared volume mounted at SupervisordMountPath.
inline constexpr std::string_view BootstrapInitDir = "/opt/zevo-init/";
inline constexpr std::string_view SupervisordVolumeName = "zevo-supervisord-shared-data";
inline constexpr std::string_view SupervisordMountPath = "/opt/zevo/";
// The copy: "/usr/bin/cp -r /opt/zevo-init/. /opt/zevo/".
inline constexpr std::string_view BootstrapCopyCommand = "/usr/bin/cp";
inline constexpr std::array<std::string_view, 3> BootstrapCopyArgs = {"-r", "/opt/zevo-init/.",
                                                                      SupervisordMountPath};
// The init container that makes the copy in a classic component's pod.
inline constexpr std::string_view SupervisordInitContainerName = "copy-supervisord";
// The init container that copies the builder image's application root into
// the component's data volume.
inline constexpr std::string_view CopyFilesToVolumeInitContainerName = "copy-files-to-volume";

// Programs of the bootstrap tree, once copied.
inline constexpr std::string_view GoInitPath = "/opt/zevo/bin/go-init";
inline constexpr std::string_view Q7BSetupPath = "/opt/zevo/bin/q7b-setup";
inline constexpr std::string_view SupervisordPath = "/opt/zevo/bin/supervisord";
// Rebuilds and restarts the program of a classic component after a push; run
// without arguments, its exit status is the result.
inline constexpr std::string_view AssembleAndRestartPath = "/opt/zevo/bin/assemble-and-restart";
// The supervisor configuration of a devfile run container, which defines the
// program "devrun" running $ZEVO_COMMAND_RUN.
inline constexpr std::string_view DevfileSupervisorConfPath =
    "/opt/zevo/conf/devfile-supervisor.conf";
inline constexpr std::string_view DevfileRunProgram = "devrun";

// A classic local or binary component's main container: command and arguments
// (the last argument is one word).
inline constexpr std::string_view ClassicSupervisorCommand = GoInitPath;
inline constexpr std::array<std::string_view, 4> ClassicSupervisorArgs = {
    "-pre", Q7BSetupPath, "-main",
    "/opt/zevo/bin/supervisord -c /opt/app-root/conf/supervisor.conf"};

// Environment of a classic local or binary component: the builder-image paths.
inline constexpr std::string_view EnvQ7BScriptsURL = "ZEVO_Q7B_SCRIPTS_URL";
inline constexpr std::string_view EnvQ7BScriptsProtocol = "ZEVO_Q7B_SCRIPTS_PROTOCOL";
inline constexpr std::string_view EnvQ7BSrcBinPath = "ZEVO_Q7B_SRC_BIN_PATH";
inline constexpr std::string_view EnvQ7BDeploymentDir = "ZEVO_Q7B_DEPLOYMENT_DIR";
inline constexpr std::string_view EnvQ7BWorkingDir = "ZEVO_Q7B_WORKING_DIR";
inline constexpr std::string_view EnvQ7BBuilderImage = "ZEVO_Q7B_BUILDER_IMG";
// For local source only: where the pushed source is kept.
inline constexpr std::string_view EnvSrcBackupDir = "ZEVO_SRC_BACKUP_DIR";
inline constexpr std::string_view SrcBackupPath = "/opt/app-root/src-backup";
// Where source is unpacked when ZEVO_Q7B_SRC_BIN_PATH is empty ("src" below it).
inline constexpr std::string_view DefaultSrcOrBinPath = "/tmp";

// Environment of a devfile run container, each set only when not set already.
inline constexpr std::string_view EnvCommandRun = "ZEVO_COMMAND_RUN";
inline constexpr std::string_view EnvCommandRunWorkingDir = "ZEVO_COMMAND_RUN_WORKING_DIR";

// ---- Builder images ----

// The runtime tree of every builder image.
inline constexpr std::string_view AppRootPath = "/opt/app-root";
// Labels describing a builder image.
inline constexpr std::string_view Q7BScriptsURLLabel = "io.halvoreen.q7b.scripts-url";
inline constexpr std::string_view Q7BDestinationLabel = "io.halvoreen.q7b.destination";
inline constexpr std::string_view BuilderImageNameLabel = "name";
// The label keys searched, in this order, for the deployment directory.
inline constexpr std::array<std::string_view, 3> Q7BDeploymentsDir = {
    "com.morvaine.deployments-dir", "org.tarnwick.deployments-dir",
    "org.tarnwick.container.deployments-dir"};

}  // namespace zevo::hvclient
