// `zevo <command> --help` for every command of the component, resource and
// login groups: the descriptions, use lines, examples and flags as the user
// reads them, outside and inside experimental mode (where commands grow
// flags, use lines and examples) and on the Docker push target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace zevo::testing {
namespace {

// The modes build on each other: the test turns on experimental mode for both kExperimental and
// kDocker, and kDocker sets the push target on top.
enum class Mode { kClassic, kExperimental, kDocker };

// A flag as its help line shows it: short form (or ""), long name and usage
// text as registered; the help shows the usage with its first letter in
// upper case.
struct FlagText {
  // Empty for a flag without a short form, which changes the indentation that HasFlagLine looks
  // for.
  std::string shorthand;
  std::string name;
  // Kept as registered, often in lower case: "creates a secure https url" is looked for as
  // "Creates a secure https url".
  std::string usage;
};

// The cases are written as plain brace lists, so the order of these members is part of their
// meaning. Only the last may be left out without changing what a case checks.
struct HelpCase {
  // Split into arguments by Words and also looked up as it stands in kMachineOutput, so the
  // spelling must agree in both places, with single spaces.
  std::string path;  // the command words after "zevo"
  Mode mode = Mode::kClassic;
  // Texts the help must contain, in this order.
  std::vector<std::string> texts;
  // Each is searched for in the whole help, so their order does not matter. An empty list means
  // that no flag is checked, not that the command has none.
  std::vector<FlagText> flags;
  // Texts the help must not contain (flags of the other mode, hidden commands).
  std::vector<std::string> absent = {};
};

// Splits at white space without any quoting: "catalog list services" becomes three arguments.
std::vector<std::string> Words(const std::string& path) {
  std::vector<std::string> words;
  std::istringstream in(path);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Capitalized(std::string text) {
  // The cast matters because toupper is undefined for negative values, which a plain char can
  // hold. Only the first byte changes, and an empty text has none to change.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// Whether a line of `help` lists the flag with its usage text.
bool HasFlagLine(const std::string& help, const FlagText& flag) {
  // The six spaces take the place of "  -f, ", so the long names line up. The space after the name
  // ends it: the lead for --wait does not match a line for --wait-for-target.
  const std::string lead = flag.shorthand.empty()
                               ? "      --" + flag.name + " "
                               : "  -" + flag.shorthand + ", --" + flag.name + " ";
  const std::string usage = Capitalized(flag.usage);
  std::istringstream in(help);
  // Each line is judged alone, so a usage text must stand on one line of the help to be found.
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(lead)) continue;
    // The search starts behind the flag's name, leaving room for the value type that the help may
    // print between the name and the usage.
    size_t at = line.find(usage, lead.size());
    if (at == std::string::npos) continue;
    // The usage text is the rest of the line, or is followed by its default.
    std::string rest = line.substr(at + usage.size());
    // A longer text is refused: if "Delete component" were expected and the line said "Delete
    // component without prompting", the rest would be " without prompting" and the line would not
    // count.
    if (rest.empty() || rest.starts_with(" (default ")) return true;
  }
  return false;
}

// Flags every command of a group shares, by the helper that adds them.
const FlagText kContext{"", "context",
                        "Use given context directory as a source for component settings"};
// Shared by many cases, so a change of wording here changes what each of them expects.
const FlagText kProject{"", "project", "Project, defaults to active project"};
// The push cases leave this flag out, and those for "push" itself list "--app" as absent.
const FlagText kApp{"", "app", "Application, defaults to active application"};
const FlagText kNow{"", "now", "Push changes to the cluster immediately"};
// Belongs to experimental mode in these cases; the classic ones for delete, push, watch and url
// create list "--devfile" as absent.
const FlagText kDevfile{"", "devfile", "Path to a devfile.yaml"};
const FlagText kShowLog{"", "show-log", "If enabled, logs will be shown when built"};
const FlagText kIgnore{"", "ignore", "Files or folders to be ignored via glob expressions."};

// The pieces join into a single text that must appear in one run, blank lines included, so one
// altered word fails the case. It has no newline at its end, which leaves open what follows the
// last sentence.
const char kCreateLong[] =
    "Create a configuration describing a component.\n\n"
    "If a component name is not provided, it'll be auto-generated.\n\n"
    "A full list of component types that can be deployed is available using: 'zevo catalog "
    "list'\n\n"
    "By default, builder images (component type) will be used from the current namespace. You "
    "can explicitly supply a namespace by using: zevo create namespace/name:version\n"
    "If version is not specified by default, latest will be chosen as the version.";

// Returns a fresh list on each call, which Plus can extend without touching another case. The
// wording, doubled words included, has to equal what the help prints.
std::vector<FlagText> CreateFlags() {
  return {
      {"b", "binary",
       "Create a binary file component component using given artifact. Works only with Java "
       "components. File needs to be in the context directory."},
      {"g", "git", "Create a git component using this repository."},
      {"r", "ref", "Use a specific ref e.g. commit, branch or tag of the git repository"},
      kContext,
      {"", "memory",
       "Amount of memory to be allocated to the component. ex. 100Mi (sets min-memory and "
       "max-memory to this value)"},
      {"", "min-memory",
       "Limit minimum amount of memory to be allocated to the component. ex. 100Mi"},
      {"", "max-memory",
       "Limit maximum amount of memory to be allocated to the component. ex. 100Mi"},
      {"", "cpu",
       "Amount of cpu to be allocated to the component. ex. 100m or 0.1 (sets min-cpu and max-cpu "
       "to this value)"},
      {"", "min-cpu", "Limit minimum amount of cpu to be allocated to the component. ex. 100m"},
      {"", "max-cpu", "Limit maximum amount of cpu to be allocated to the component. ex. 1"},
      {"p", "port", "Ports to be used when the component is created (ex. 8080,8100/tcp,9100/udp)"},
      {"", "env",
       "Environmental variables for the component. For example --env VariableName=Value"},
      kNow,
      kProject,
      kApp,
  };
}

// `full` is the command as the user types it, such as "zevo component create", and is put into the
// use line and each example, so the short and the long form share these texts. The example for a
// remote repository stops after "--git ", so the address behind it is not compared.
std::vector<std::string> CreateTexts(const std::string& full) {
  return {
      kCreateLong,
      "Usage:\n  " + full + " <component_type> [component_name] [flags]\n",
      "  # Create new Node.js component with the source in current directory.\n  " + full +
          " nodejs\n",
      "  # Create new Node.js component named 'frontend' with the source in './frontend' "
      "directory\n  " +
          full + " nodejs frontend --context ./frontend\n",
      "  # Create new Java component with binary named sample.jar in './target' directory\n  " +
          full + " java:8  --binary target/sample.jar\n",
      "  # Create new Node.js component with source from remote git repository\n  " + full +
          " nodejs --git ",
      "  # Create new Node.js component with custom ports, additional environment variables and "
      "memory and cpu limits\n  " +
          full +
          " nodejs --port 8080,8100/tcp,9100/udp --env key=value,key1=value1 --memory 4Gi "
          "--cpu 2\n",
  };
}

// Expected in experimental mode only; the classic case for "create" lists the name as absent. The
// comparison respects case, so the capital S counts.
const FlagText kDownloadSource{
    "", "downloadSource",
    "Download sample project from devfile. (ex. zevo component create <component_type> "
    "[component_name] --downloadSource"};

// The first two examples run the same command and differ in their comment line, so each text holds
// the comment and the command together.
std::vector<std::string> PushTexts(const std::string& full) {
  return {
      "Push source code to a component.\n",
      "Usage:\n  " + full + " [component name] [flags]\n",
      "  # Push source code to the current component\n  " + full + "\n",
      "  # Push data to the current component from the original source.\n  " + full + "\n",
      "  # Push source code in ~/mycode to component called my-component\n  " + full +
          " my-component --context ~/mycode\n",
  };
}

// The flags both modes share; the experimental case adds kPushDevfileFlags to them.
std::vector<FlagText> PushFlags() {
  return {kContext,
          kShowLog,
          kIgnore,
          {"", "config", "Use config flag to only apply config on to cluster"},
          {"", "source", "Use source flag to only push latest source on to cluster"},
          {"f", "force-build", "Use force-build flag to force building the component"},
          kProject};
}

// Copies kDevfile while the program starts, so it must stay below that constant: within one file
// such objects are initialised from top to bottom.
const std::vector<FlagText> kPushDevfileFlags = {
    kDevfile,
    {"", "namespace", "Namespace to push the component to"},
    {"", "build-command", "Devfile Build Command to execute"},
    {"", "run-command", "Devfile Run Command to execute"},
};

// The first list is taken by value, so the caller's own stays as it was and can serve several
// cases. The seven flags of PushFlags plus the four of kPushDevfileFlags give eleven.
std::vector<FlagText> Plus(std::vector<FlagText> a, const std::vector<FlagText>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const FlagText kWatchDelay{
    "", "delay",
    "Time in seconds between a detection of code change and push.delay=0 means changes will be "
    "pushed as soon as they are detected which can cause performance issues"};

// Five examples in one string, with a bar between them for Split. The newline at the end of each
// matters: without it "zevo link backend" would also match the start of "zevo link backend
// --component nodejs". The unlink case derives its own examples from this string.
const char kLinkExamples[] =
    "  zevo link my-postgresql\n|  zevo link my-postgresql --component nodejs\n|"
    "  zevo link backend\n|  zevo link backend --component nodejs\n|"
    "  zevo link backend --port 8080\n";

// Cuts at each bar and drops the bars: "a|b" gives "a" and "b". A string without a bar comes back
// whole, and one ending in a bar would yield an empty last piece.
std::vector<std::string> Split(const std::string& joined) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t bar; (bar = joined.find('|', start)) != std::string::npos; start = bar + 1) {
    out.push_back(joined.substr(start, bar - start));
  }
  // The piece behind the last bar, which the loop leaves over.
  out.push_back(joined.substr(start));
  return out;
}

// Joins two lists of expected texts. Unlike with flags the order counts here: the texts of `b`
// must appear in the help after those of `a`.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const char kUrlCreateLong[] =
    "Create a URL for a component. The created URL can be used to access the specified component "
    "from outside the cluster.\n";
// Expected of url create in each of the three modes, unlike the other url flags below, which
// depend on the mode.
const FlagText kUrlPort{"", "port",
                        "port number for the url of the component, required in case of "
                        "components which expose more than one service port"};
// Expected in classic and experimental mode and listed as absent on the Docker target.
const FlagText kUrlSecure{"", "secure", "creates a secure https url"};
// Expected on the Docker target alone; the other two url create cases list it as absent.
const FlagText kUrlExposedPort{"", "exposed-port", "an external port to the application container"};
const FlagText kUrlForce{"f", "force",
                         "Don't ask for confirmation, assign an exposed port directly"};
// Expected in experimental mode off the Docker target; the classic and Docker cases list it as
// absent, as they do with "--host".
const FlagText kUrlTlsSecret{
    "", "tls-secret",
    "tls secret name for the url of the component if the user bring his own tls secret"};
const FlagText kUrlHost{"", "host", "Cluster ip for this URL"};

// Each example is two texts: the start of a comment line, then the line break and the command. The
// wording of the comment lies between them and is not checked. Since the search moves on after
// each match, every "  # " needs a comment line of its own.
const std::vector<std::string> kUrlCreateClassicExamples = {
    "  # ", "\n  zevo url create example\n",
    "  # ", "\n  zevo url create --port 8080\n",
    "  # ", "\n  zevo url create example --port 8080\n"};
// The commands stop after "--host " because the value behind it is not compared. The closing "
// --secure" belongs to the fourth command, behind its host. The double space in the first command
// is part of the expected text.
const std::vector<std::string> kUrlCreateKubeExamples = {
    "  # ",       "\n  zevo url create example  --host ",
    "  # ",       "\n  zevo url create example --host ",
    "  # ",       "\n  zevo url create --port 8080 --host ",
    "  # ",       "\n  zevo url create --host ",
    " --secure\n"};
// The newline that ends each command rules out further flags behind it.
const std::vector<std::string> kUrlCreateDockerExamples = {
    "  # ", "\n  zevo url create example\n",
    "  # ", "\n  zevo url create --port 8080\n",
    "  # ", "\n  zevo url create --port 8080 --exposed-port 55555\n"};
// Used as a whole by the url group, in this order, and by index in the cases of the single
// commands: 0 is delete, 1 is list, 2 is describe. Reordering the entries would silently give
// those cases the wrong example.
const std::vector<std::string> kUrlOtherExamples = {
    "  # Delete a URL to a component\n  zevo url delete myurl\n",
    "  # List the available URLs\n  zevo url list\n",
    "  # Describe a URL\n  zevo url describe myurl\n"};
const char kUrlGroupLong[] =
    "Expose component to the outside world.\n\nThe URLs that are generated using this command, can "
    "be used to access the deployed components from outside the cluster.\n";
// These descriptions are looked for after the examples, so they have to come from the list of
// subcommands further down.
const std::vector<std::string> kUrlSubcommands = {
    "Create a URL for a component\n", "Delete a URL\n", "Describe a URL\n", "List URLs\n"};

// Ends just before the service type, and kServiceCreateExampleTail takes up again behind it, so
// the type itself is not compared.
const char kServiceCreateExample[] =
    "  # Create new postgresql service from service catalog using dev plan and name "
    "my-postgresql-db.\n  zevo service create ";
// Stops at the equals sign, which leaves the value of the parameter unchecked.
const char kServiceCreateExampleTail[] = " my-postgresql-db --plan dev -p postgresql_user=";
const char kServiceCreateLong[] =
    "Create a new service from service catalog using the plan defined and deploy it on "
    "Halvoreen.\n\nA --plan must be passed along with the service type. Parameters to configure "
    "the service are passed as key=value pairs.\n\nFor a full list of service types, use: 'zevo "
    "catalog list services'\n";
// The usage of "parameters" ends without a closing bracket, and the help must do the same: one
// more character would leave a rest that HasFlagLine refuses.
std::vector<FlagText> ServiceCreateFlags() {
  return {
      {"", "plan", "The name of the plan of the service to be created"},
      {"p", "parameters", "Parameters of the plan where a parameter is expressed as <key>=<value"},
      {"w", "wait", "Wait until the service is ready"},
      kContext,
      kProject,
      kApp};
}
// Added to the shared flags in experimental mode; the classic service create case lists these
// three names as absent.
const std::vector<FlagText> kServiceOperatorFlags = {
    {"", "crd", "The name of the CRD of the operator to be used to create the service"},
    {"", "dry-run", "Print the yaml specificiation that will be used to create the service"},
    {"", "from-file",
     "Path to the file containing yaml specification to use to start operator backed service"},
};

// Builds the table that the test walks through. The cases do not depend on each other, so their
// order only decides which failure is seen first. A command whose help changes with the mode has
// one case for each mode checked.
std::vector<HelpCase> Cases() {
  std::vector<HelpCase> cases;
  // ---- the component group and its commands ----
  cases.push_back(
      {"component",
       Mode::kClassic,
       {"Manage components (create, delete, describe, link, list, log, push, unlink, update, "
        "watch)\n",
        "Usage:\n  zevo component [flags]\n  zevo component [command]\n",
        "Examples:\nzevo component\ncreate\n\n  See sub-commands individually for more examples\n",
        "Create a new component\n", "Delete component\n", "Describe component\n",
        "Link component to a service or component\n",
        "List all components in the current application\n",
        "Retrieve the log for the given component\n", "Push source code to a component\n",
        "Unlink component to a service or component\n",
        "Update the source code path of a component\n",
        "Watch for changes, update component on change\n"},
       {{"q", "short", "If true, display only the component name"}, kContext, kProject, kApp},
       {"Get currently active component"}});
  // The use line is matched up to its newline, so an extra word behind "[flags]" would fail the
  // case.
  cases.push_back(
      {"component get",
       Mode::kClassic,
       {"Get currently active component.\n", "Usage:\n  zevo component get [flags]\n",
        "  # Get the currently active component\n  zevo component get\n"},
       {{"q", "short", "If true, display only the component name"}, kContext, kProject, kApp}});
  // Its counterpart two cases below expects the flag that is named here as absent, so the pair
  // pins down the mode in which it appears.
  cases.push_back(
      {"create", Mode::kClassic, CreateTexts("zevo create"), CreateFlags(), {"--downloadSource"}});
  // The same texts and flags under the longer command name, which has to show up in the use line
  // and the examples too.
  cases.push_back(
      {"component create", Mode::kClassic, CreateTexts("zevo component create"), CreateFlags()});
  cases.push_back({"create", Mode::kExperimental, CreateTexts("zevo create"),
                   Plus(CreateFlags(), {kDownloadSource})});
  {
    // Shared by the three delete cases below; Plus works on a copy, so the addition for
    // experimental mode does not leak into the third.
    std::vector<FlagText> flags = {
        {"f", "force", "Delete component without prompting"},
        {"a", "all", "Delete component and local config"},
        {"w", "wait", "Wait for complete deletion of component and its dependent"},
        kContext,
        kProject,
        kApp};
    // The two commands of the example are one text, so they must follow each other directly.
    std::vector<std::string> texts = {
        "Delete component.\n", "Usage:\n  zevo delete <component_name> [flags]\n",
        "  # Delete component named 'frontend'.\n  zevo delete frontend\n  zevo delete frontend "
        "--all\n"};
    cases.push_back({"delete", Mode::kClassic, texts, flags, {"--devfile"}});
    cases.push_back({"delete", Mode::kExperimental, texts, Plus(flags, {kDevfile})});
    // Starts the example at its commands and so leaves its comment line unchecked, but expects the
    // longer command name in both.
    cases.push_back({"component delete",
                     Mode::kClassic,
                     {"Usage:\n  zevo component delete <component_name> [flags]\n",
                      "  zevo component delete frontend\n  zevo component delete frontend --all\n"},
                     flags});
  }
  cases.push_back({"describe",
                   Mode::kClassic,
                   {"Describe component.\n", "Usage:\n  zevo describe [component_name] [flags]\n",
                    "  # Describe nodejs component\n  zevo describe nodejs\n"},
                   {kContext, kProject, kApp}});
  // The description shows link commands of its own, which is why its texts come before the use
  // line, and the examples from kLinkExamples after it. A command in the description therefore
  // cannot stand in for a missing example.
  cases.push_back(
      {"link",
       Mode::kClassic,
       Then({"Link component to a service or component\n",
             "zevo link backend --component frontend\n",
             "COMPONENT_BACKEND_HOST=backend-app\nCOMPONENT_BACKEND_PORT=8080\n", "DB_USER",
             "DB_PASSWORD",
             "Usage:\n  zevo link <service> --component [component] OR link <component> "
             "--component [component] [flags]\n"},
            Split(kLinkExamples)),
       {{"", "port", "Port of the backend to which to link"},
        {"w", "wait",
         "If enabled the link will return only when the component is fully running after the "
         "link is created"},
        {"", "wait-for-target",
         "If enabled, the link command will wait for the service to be provisioned (has no effect "
         "when linking to a component)"},
        {"", "component", "Component, defaults to active component."},
        kContext,
        kProject,
        kApp}});
  {
    // The space before the first newline is part of the expected text, so an editor that trims
    // line ends inside strings would break the case.
    std::vector<std::string> texts = {
        "Unlink component or service from a component. \nFor this command to be successful, the "
        "service or component needs to have been linked prior to the invocation using 'zevo "
        "link'\n",
        "Usage:\n  zevo unlink <service> --component [component] OR unlink <component> "
        "--component [component] [flags]\n"};
    // A copy that can be changed; the constant itself still serves the link case.
    std::string examples = kLinkExamples;
    // Ends by itself although each search starts at the front: "zevo unlink" does not contain
    // "zevo link", so every round leaves one match fewer.
    for (size_t at; (at = examples.find("zevo link")) != std::string::npos;) {
      // Nine is the length of "zevo link". The first piece becomes "  zevo unlink my-postgresql",
      // and the bars stay in place for Split.
      examples.replace(at, 9, "zevo unlink");
    }
    // "--wait-for-target" is a flag of link that must not turn up here, although the two commands
    // share their other flag names.
    cases.push_back({"unlink",
                     Mode::kClassic,
                     Then(texts, Split(examples)),
                     {{"", "port", "Port of the backend to which to unlink"},
                      {"w", "wait",
                       "If enabled the link will return only when the component is fully running "
                       "after the link is deleted"},
                      {"", "component", "Component, defaults to active component."},
                      kContext,
                      kProject,
                      kApp},
                     {"--wait-for-target"}});
  }
  // The flag --all-apps does not clash with --app: the leads that HasFlagLine builds differ right
  // after the first letter of the name.
  cases.push_back(
      {"list",
       Mode::kClassic,
       {"List all components in the current application.\n", "Usage:\n  zevo list [flags]\n",
        "  # List all components in the application\n  zevo list\n"},
       {{"", "path", "path of the directory to scan for zevo component directories"},
        {"", "all-apps", "list all components from all applications for the current set project"},
        kContext,
        kProject,
        kApp}});
  cases.push_back({"log",
                   Mode::kClassic,
                   {"Retrieve the log for the given component\n",
                    "Usage:\n  zevo log [component_name] [flags]\n",
                    "  # Get the logs for the nodejs component\n  zevo log nodejs\n"},
                   {{"f", "follow", "Follow logs"}, kContext, kProject, kApp}});
  // The absent names are flags of experimental mode, plus "--app", which push is not to offer in
  // either mode.
  cases.push_back({"push",
                   Mode::kClassic,
                   PushTexts("zevo push"),
                   PushFlags(),
                   {"--devfile", "--namespace", "--build-command", "--run-command", "--app"}});
  // Expects the same texts as the classic case, since only the flags grow; "--app" remains as the
  // one name ruled out.
  cases.push_back({"push",
                   Mode::kExperimental,
                   PushTexts("zevo push"),
                   Plus(PushFlags(), kPushDevfileFlags),
                   {"--app"}});
  // Checks the longer command name in classic mode only and rules nothing out, as the case for
  // "push" covers the absent flags.
  cases.push_back(
      {"component push", Mode::kClassic, PushTexts("zevo component push"), PushFlags()});
  // The git example stops after "--git ", so the address is not compared. The repeated word in the
  // comment of the binary example is part of the expected text.
  cases.push_back(
      {"update",
       Mode::kClassic,
       {"Update the source code path of a component\n", "Usage:\n  zevo update [flags]\n",
        "  # Change the source code path of currently active component to local with source in "
        "./frontend directory\n  zevo update --local ./frontend\n",
        "  # Change the source code path of currently active component to git\n  zevo update "
        "--git ",
        "  # Change the source code path of of currently active component to a binary named "
        "sample.war in ./downloads directory\n  zevo update --binary ./downloads/sample.war\n"},
       {kContext,
        kShowLog,
        {"g", "git", "git source"},
        {"l", "local", "Use local directory as a source for component."},
        {"r", "ref", "Use a specific ref e.g. commit, branch or tag of the git repository"},
        kApp,
        kProject}});
  // An absent text need not be a flag: "component called frontend" belongs to an example that the
  // next case expects in experimental mode.
  cases.push_back(
      {"watch",
       Mode::kClassic,
       {"Watch for changes, update component on change.\n", "Usage:\n  zevo watch [flags]\n",
        "  # Watch for changes in directory for current component\n  zevo watch\n"},
       {kShowLog, kIgnore, kWatchDelay, kContext, kApp, kProject},
       {"--devfile", "component called frontend"}});
  // The use line gains "[component name]" here, matching the example that watches a component by
  // name.
  cases.push_back({"watch",
                   Mode::kExperimental,
                   {"Watch for changes, update component on change.\n",
                    "Usage:\n  zevo watch [component name] [flags]\n",
                    "  # Watch for changes in directory for current component\n  zevo watch\n",
                    "  # Watch for changes in directory for component called frontend\n  zevo "
                    "watch frontend\n"},
                   {kShowLog, kIgnore, kWatchDelay, kDevfile, kContext, kApp, kProject}});

  // ---- project ----
  cases.push_back({"project",
                   Mode::kClassic,
                   {"Perform project operations\n", "Usage:\n  zevo project [options] [flags]\n",
                    "  # Set the active project\n  zevo project set myproject\n",
                    "  # Create a new project\n  zevo project create myproject\n",
                    "  # List all the projects\n  zevo project list\n",
                    "  # Delete a project\n  zevo project delete myproject\n",
                    "  # Get the active project\n  zevo project get\n", "Create a new project\n",
                    "Delete a project\n", "Get the active project\n", "List all the projects\n",
                    "Set the current active project\n"},
                   {}});
  // The description is matched first, so the example has to follow it; both hold the words "Create
  // a new project", and one occurrence cannot serve for the two.
  cases.push_back(
      {"project create",
       Mode::kClassic,
       {"Create a new project\n", "  # Create a new project\n  zevo project create myproject\n"},
       {{"w", "wait", "Wait until the project is ready"}}});
  // Being in kMachineOutput, this command must also list -o, as must create and list of the
  // project group; get and set must not.
  cases.push_back({"project delete",
                   Mode::kClassic,
                   {"Delete a project and all resources deployed in the project being deleted\n",
                    "  # Delete a project\n  zevo project delete myproject\n"},
                   {{"f", "force", "Delete project without prompting"}}});
  cases.push_back({"project get",
                   Mode::kClassic,
                   {"Get the active project\n", "  # Get the active project\n  zevo project get\n"},
                   {{"q", "short", "If true, display only the project name"}}});
  cases.push_back({"project list",
                   Mode::kClassic,
                   {"List all the projects\n", "  # List all the projects\n  zevo project list\n"},
                   {}});
  // The flag has the same usage text as in "project get", but each command registers its own help,
  // so both are checked.
  cases.push_back(
      {"project set",
       Mode::kClassic,
       {"Set the active project\n", "  # Set the active project\n  zevo project set myproject\n"},
       {{"q", "short", "If true, display only the project name"}}});

  // ---- app ----
  const std::string app_list_example =
      "  # List all applications in the current project\n  zevo app list\n  \n"
      "  # List all applications in the specified project\n  zevo app list --project myproject\n";
  // The descriptions at the end repeat words from the examples, as "List all applications in the
  // current project" does. Because the search has moved past the examples by then, they must
  // appear again in the list of subcommands.
  cases.push_back(
      {"app",
       Mode::kClassic,
       {"Performs application operations related to your Halvoreen project.\n",
        "Aliases:\n  app, application\n", "  # Delete the application\n  zevo app delete myapp\n",
        "  # Describe 'webapp' application\n  zevo app describe webapp\n",
        "  # List all applications in the current project\n  zevo app list\n",
        "  # List all applications in the specified project\n  zevo app list --project "
        "myproject\n",
        "Delete the given application\n", "Describe the given application\n",
        "List all applications in the current project\n"},
       {}});
  // "--app" is ruled out as a plain substring, so it may not appear in the examples either; the
  // application is given as an argument.
  cases.push_back(
      {"app delete",
       Mode::kClassic,
       {"Delete the given application\n", "  # Delete the application\n  zevo app delete myapp\n"},
       {{"f", "force", "Delete application without prompting"}, kProject},
       {"--app"}});
  cases.push_back({"app describe",
                   Mode::kClassic,
                   {"Describe the given application\n",
                    "Usage:\n  zevo app describe [application_name] [flags]\n",
                    "  # Describe 'webapp' application\n  zevo app describe webapp\n"},
                   {kProject},
                   {"--app"}});
  // Takes both examples as one block, so the line of two spaces between them is checked here,
  // while the case of the group matches the examples one by one.
  cases.push_back({"app list",
                   Mode::kClassic,
                   {"List all applications in the current project\n", app_list_example},
                   {kProject},
                   {"--app"}});

  // ---- url ----
  cases.push_back({"url",
                   Mode::kClassic,
                   Then(Then(Then({kUrlGroupLong}, kUrlCreateClassicExamples), kUrlOtherExamples),
                        kUrlSubcommands),
                   {}});
  // The group repeats the examples of its create command, so they change with the mode here as
  // well. The list of subcommands is left to the classic case.
  cases.push_back({"url",
                   Mode::kExperimental,
                   Then(Then({kUrlGroupLong}, kUrlCreateKubeExamples), kUrlOtherExamples),
                   {}});
  cases.push_back({"url",
                   Mode::kDocker,
                   Then(Then({kUrlGroupLong}, kUrlCreateDockerExamples), kUrlOtherExamples),
                   {}});
  // The names ruled out are the flags that the other two modes add, and the next two cases expect
  // each of them in at least one mode.
  cases.push_back({"url create",
                   Mode::kClassic,
                   Then({kUrlCreateLong, "Usage:\n  zevo url create [url name] [flags]\n"},
                        kUrlCreateClassicExamples),
                   {kUrlPort, kUrlSecure, kNow, kContext},
                   {"--host", "--tls-secret", "--exposed-port", "--force", "--devfile"}});
  // Leaves out the use line, which the classic case checks, and concentrates on what the mode
  // changes.
  cases.push_back({"url create",
                   Mode::kExperimental,
                   Then({kUrlCreateLong}, kUrlCreateKubeExamples),
                   {kUrlPort, kUrlTlsSecret, kUrlHost, kUrlSecure, kDevfile, kNow, kContext},
                   {"--exposed-port", "--force"}});
  // The mirror image of the case above: the exposed port and --force are expected, while the flags
  // for host, TLS secret and secure addresses must be gone.
  cases.push_back({"url create",
                   Mode::kDocker,
                   Then({kUrlCreateLong}, kUrlCreateDockerExamples),
                   {kUrlPort, kUrlExposedPort, kUrlForce, kDevfile, kNow, kContext},
                   {"--secure", "--host", "--tls-secret"}});
  // Only this command's own example is taken from the shared list, so the position 0 must keep
  // holding the delete example.
  cases.push_back({"url delete",
                   Mode::kClassic,
                   {"Delete the given URL, hence making the service inaccessible.\n",
                    "Usage:\n  zevo url delete [url name] [flags]\n", kUrlOtherExamples[0]},
                   {{"f", "force", "Delete url without prompting"}, kContext, kNow}});
  cases.push_back({"url describe",
                   Mode::kClassic,
                   {"Describe a URL\n", "Usage:\n  zevo url describe [url name] [flags]\n",
                    kUrlOtherExamples[2]},
                   {kContext}});
  cases.push_back({"url list",
                   Mode::kClassic,
                   {"Lists all the available URLs which can be used to access the components.\n",
                    "Usage:\n  zevo url list [flags]\n", kUrlOtherExamples[1]},
                   {kContext}});
  // Repeats the classic case briefly to show that example and flag stay in experimental mode. The
  // -o check of the test applies to this run too, as kMachineOutput knows no modes.
  cases.push_back({"url list", Mode::kExperimental, {kUrlOtherExamples[1]}, {kContext}});

  // ---- storage ----
  const std::string storage_create_example =
      "  # Create storage of size 1Gb to a component\n  zevo storage create mystorage "
      "--path=/opt/app-root/src/storage/ --size=1Gi\n";
  // Used twice, for the group and for the command itself, so both must print the same example.
  const std::string storage_delete_example =
      "  # Delete storage mystorage from the currently active component\n  zevo storage delete "
      "mystorage\n";
  // The comment of this example spans two lines, and both must begin with the hash sign to match.
  const std::string storage_list_example =
      "  # List all storage attached or mounted to the current component and\n  # all unattached "
      "or unmounted storage in the current application\n  zevo storage list\n";
  // The three examples are separate texts, so blank lines between them are not checked, only their
  // order. The descriptions behind them must come from the list of subcommands.
  cases.push_back({"storage",
                   Mode::kClassic,
                   {"Perform storage operations\n", storage_create_example, storage_delete_example,
                    storage_list_example, "Create storage and mount to a component\n",
                    "Delete storage from component\n", "List storage attached to a component\n"},
                   {}});
  // Unlike many component commands, the storage commands are expected to take --context but
  // neither --project nor --app.
  cases.push_back({"storage create",
                   Mode::kClassic,
                   {"Create storage and mount to a component\n", storage_create_example},
                   {{"", "size", "Size of storage to add"},
                    {"", "path", "Path to mount the storage on"},
                    kContext},
                   {"--project", "--app"}});
  cases.push_back({"storage delete",
                   Mode::kClassic,
                   {"Delete storage from component\n", storage_delete_example},
                   {{"f", "force", "Delete storage without prompting"}, kContext},
                   {"--project", "--app"}});
  cases.push_back({"storage list",
                   Mode::kClassic,
                   {"List storage attached to a component\n", storage_list_example},
                   {kContext},
                   {"--project", "--app"}});

  // ---- catalog ----
  const std::string components_example =
      "  # Get the supported components\n  zevo catalog list components\n";
  // Ends in a single newline like the other catalog examples, so that joining two with "\n" asks
  // for exactly one blank line between them.
  const std::string services_example =
      "  # Get the supported services from service catalog\n  zevo catalog list services\n";
  const std::string search_component_example =
      "  # Search for a component\n  zevo catalog search component python\n";
  const std::string search_service_example =
      "  # Search for a service\n  zevo catalog search service mysql\n";
  const std::string describe_service_example =
      "  # Describe a service\n  zevo catalog describe service mysql-persistent\n";
  // Joins the five examples into one text, so here their order and the single blank lines between
  // them are checked together, unlike in the storage group.
  cases.push_back({"catalog",
                   Mode::kClassic,
                   {"Catalog related operations\n", "Usage:\n  zevo catalog [options] [flags]\n",
                    components_example + "\n" + services_example + "\n" + search_component_example +
                        "\n" + search_service_example + "\n" + describe_service_example,
                    "Describe catalog item (service)\n",
                    "List all available component & service types. (components, services)\n",
                    "Search available component & service types. (component, service)\n"},
                   {}});
  // The newline added after the last example asks for a blank line behind it as well.
  cases.push_back({"catalog list",
                   Mode::kClassic,
                   {"List all available component and service types from Halvoreen\n",
                    components_example + "\n" + services_example + "\n", "List all components\n",
                    "Lists all available services\n"},
                   {}});
  // The only catalog case with a flag to check; --all is expected together with its short form, so
  // a line without "-a" would not count.
  cases.push_back(
      {"catalog list components",
       Mode::kClassic,
       {"List all available component types from Halvoreen's Image Builder\n", components_example},
       {{"a", "all", "List both supported and unsupported devfile components."}}});
  cases.push_back({"catalog list services",
                   Mode::kClassic,
                   {"Lists all available services\n", services_example},
                   {}});
  // The two full stops in the description, and the line break after "available", are part of the
  // expected text.
  cases.push_back(
      {"catalog search",
       Mode::kClassic,
       {"Search available component & service types..\n\nThis searches for a partial "
        "match for the given search term in all the available\ncomponents & services.\n",
        search_component_example + "\n" + search_service_example + "\n",
        "Search component type in catalog\n", "Search service type in catalog\n"},
       {}});
  // Ends its first sentence with one full stop, unlike the group above, so the two descriptions
  // cannot share a constant.
  cases.push_back(
      {"catalog search component",
       Mode::kClassic,
       {"Search component type in catalog.\n\nThis searches for a partial match for the "
        "given search term in all the available\ncomponents.\n",
        search_component_example},
       {}});
  cases.push_back({"catalog search service",
                   Mode::kClassic,
                   {"Search service type in catalog.\n\nThis searches for a partial match for the "
                    "given search term in all the available\nservices from service catalog.\n",
                    search_service_example},
                   {}});
  // The group prints the example of its single subcommand, which the next case expects again in
  // that command's own help.
  cases.push_back({"catalog describe",
                   Mode::kClassic,
                   {"Describe the given catalog item from Halvoreen\n", describe_service_example,
                    "Describe a service\n"},
                   {}});
  cases.push_back(
      {"catalog describe service",
       Mode::kClassic,
       {"Describe a service type.\n\nThis describes the service and the associated plans.\n",
        describe_service_example},
       {}});

  // ---- service ----
  const std::string service_delete_example =
      "  # Delete the service named 'mysql-persistent'\n  zevo service delete mysql-persistent\n";
  const std::string service_list_example =
      "  # List all services in the application\n  zevo service list\n";
  // The description of create is looked for after the examples and with a full stop before its
  // newline. "--crd" is ruled out because the operator example belongs to experimental mode.
  cases.push_back(
      {"service",
       Mode::kClassic,
       {"Perform service catalog operations\n", kServiceCreateExample, kServiceCreateExampleTail,
        service_delete_example, service_list_example,
        "Create a new service from service catalog using the plan defined and deploy it "
        "on Halvoreen.\n",
        "Delete an existing service\n", "List all services in the current application\n"},
       {},
       {"--crd"}});
  // The text " --crd EtcdCluster" is matched behind the tail of the first example, so it has to
  // come from a second example that this mode adds.
  cases.push_back(
      {"service",
       Mode::kExperimental,
       {"Perform service catalog operations\n", kServiceCreateExample, kServiceCreateExampleTail,
        " --crd EtcdCluster\n", service_delete_example, service_list_example},
       {}});
  // The blank line demanded right after the use line shows that no second use line follows it; the
  // experimental case expects one there.
  cases.push_back(
      {"service create",
       Mode::kClassic,
       {kServiceCreateLong,
        "Usage:\n  zevo service create <service_type> --plan <plan_name> [service_name] "
        "[flags]\n\n",
        kServiceCreateExample, kServiceCreateExampleTail, " -p postgresql_password=lumvex\n"},
       ServiceCreateFlags(),
       {"--crd", "--dry-run", "--from-file", "<operator_type>"}});
  // The "\n\n  # " asks for a blank line and a new comment after the first example. The comment's
  // wording and the operator's name fall between the texts and are not compared.
  cases.push_back(
      {"service create",
       Mode::kExperimental,
       {kServiceCreateLong,
        "Usage:\n  zevo service create <service_type> --plan <plan_name> [service_name] "
        "[flags]\n  zevo service create <operator_type> --crd <crd_name> [service_name] "
        "[flags]\n",
        kServiceCreateExample, kServiceCreateExampleTail, "\n\n  # ", "\n  zevo service create ",
        " --crd EtcdCluster\n"},
       Plus(ServiceCreateFlags(), kServiceOperatorFlags)});
  // Expects neither a change with the mode nor -o: the path is not in kMachineOutput, so a listed
  // -o would fail the case.
  cases.push_back(
      {"service delete",
       Mode::kClassic,
       {"Delete an existing service\n", "Usage:\n  zevo service delete <service_name> [flags]\n",
        service_delete_example},
       {{"f", "force", "Delete service without prompting"}, kContext, kProject, kApp}});
  cases.push_back({"service list",
                   Mode::kClassic,
                   {"List all services in the current application\n",
                    "Usage:\n  zevo service list [flags]\n", service_list_example},
                   {kContext, kProject, kApp}});

  // ---- debug ----
  const std::string port_forward_examples =
      "  # Listen on default port and forwarding to the default port in the pod\n  zevo debug "
      "port-forward\n  \n  # Listen on the 5000 port locally, forwarding to default port in the "
      "pod\n  zevo debug port-forward --local-port 5000\n";
  // Checks the alias "d" as the help announces it; the loop below checks that it works.
  cases.push_back(
      {"debug",
       Mode::kClassic,
       {"Warning - Debug is currently in tech preview and hence is subject to change in "
        "future.\n\nDebug allows you to remotely debug your application\n",
        "Aliases:\n  debug, d\n", "Displays debug info of a component\n",
        "Forward one or more local ports to a pod\n"},
       {}});
  // Runs the command under the full group name and under its alias. Both must print the same help,
  // in which the examples keep saying "zevo debug".
  for (const char* path : {"debug port-forward", "d port-forward"}) {
    cases.push_back(
        {path,
         Mode::kClassic,
         {"Forward a local port to a remote port on the pod where the application is listening for "
          "a debugger.\n\nBy default the local port and the remote port will be same. To change "
          "the local port you can use --local-port argument and to change the remote port use\n"
          "\"zevo config set DebugPort <port>\"\n",
          port_forward_examples},
         {{"l", "local-port", "Set the local port"}, kContext}});
  }
  // Takes --context like port-forward, but the case does not rule out other flags.
  cases.push_back(
      {"debug info",
       Mode::kClassic,
       {"Gets information regarding any debug session of the component.\n",
        "  # Get information regarding any debug session of the component\n  zevo debug "
        "info\n"},
       {kContext}});

  // ---- login, logout ----
  cases.push_back(
      {"login",
       Mode::kClassic,
       {"Login to cluster\n", "Usage:\n  zevo login [flags]\n",
        "  # Log in interactively\n  zevo login\n",
        "  # Log in to the given server with the given certificate authority file\n  zevo login "
        "localhost:8443 --certificate-authority=/path/to/cert.crt\n",
        "  # Log in to the given server with the given credentials (basic auth)\n  zevo login "
        "localhost:8443 --username=myuser --password=vadrel\n",
        "  # Log in to the given server with the given credentials (token)\n  zevo login "
        "localhost:8443 --token=zzzzzzzzzzzzzzzzzzzzzzz\n"},
       {{"u", "username", "username, will prompt if not provided"},
        {"p", "password", "password, will prompt if not provided"},
        {"t", "token", "token, will prompt if not provided"},
        {"", "insecure-skip-tls-verify",
         "If true, the server's certificate will not be checked for validity. This will make your "
         "HTTPS connections insecure"},
        {"", "certificate-authority", "Path to a cert file for the certificate authority"}}});
  // With no flags listed, the case still checks the texts, an exit status of 0, empty standard
  // error and the absence of -o.
  cases.push_back({"logout",
                   Mode::kClassic,
                   {"Log out of the current Halvoreen session\n", "Usage:\n  zevo logout [flags]\n",
                    "  # Logout\n  zevo logout\n"},
                   {}});
  return cases;
}

// The commands marked for machine-readable output: their help lists the
// otherwise hidden -o among the additional flags.
const std::set<std::string> kMachineOutput = {"create",
                                              "component create",
                                              "describe",
                                              "list",
                                              "project create",
                                              "project delete",
                                              "project list",
                                              "app describe",
                                              "app list",
                                              "url describe",
                                              "url list",
                                              "storage create",
                                              "storage list",
                                              "catalog list components",
                                              "catalog list services",
                                              "service list"};

TEST(HelpTextsTest, EveryCommandShowsItsTexts) {
  for (const HelpCase& c : Cases()) {
    // A new sandbox for each case gives each run an empty home, so nothing one command writes
    // there can change the help of the next. It is removed at the end of the round.
    Sandbox box;
    // Set for kDocker as well, since the push target is tested within experimental mode.
    if (c.mode != Mode::kClassic) box.SetEnv("ZEVO_EXPERIMENTAL", "true");
    if (c.mode == Mode::kDocker) box.SetEnv("ZEVO_PUSH_TARGET", "docker");
    std::vector<std::string> args = Words(c.path);
    args.push_back("--help");
    RunResult r = box.Run(args);
    // Names the command and the mode in each message, because the cases share one test and a
    // failure would otherwise not say which of them it concerns.
    const std::string label = "zevo " + c.path + " --help" +
                              (c.mode == Mode::kClassic        ? ""
                               : c.mode == Mode::kExperimental ? " (experimental)"
                                                               : " (experimental, docker)");
    // Ends the whole test at the first command that does not exit with 0, so later cases are not
    // run. The checks below only record a failure and go on.
    ASSERT_EQ(r.status, 0) << label << "\n" << r.err;
    EXPECT_EQ(r.err, "") << label;
    // Where the search for the next text begins; it only moves forward, which is what enforces the
    // order of the texts.
    size_t from = 0;
    for (const std::string& text : c.texts) {
      size_t at = r.out.find(text, from);
      if (at == std::string::npos) {
        ADD_FAILURE() << label << ": missing, or out of order:\n"
                      << text << "\n---- help ----\n"
                      << r.out;
        // Without a position for the missing text the later ones could not be judged, so one
        // message is given for the case. The checks of flags and absent texts still run.
        break;
      }
      // Moving past the match, not just to it, makes repeated texts such as "  # " count separate
      // places in the help.
      from = at + text.size();
    }
    for (const FlagText& flag : c.flags) {
      EXPECT_TRUE(HasFlagLine(r.out, flag)) << label << ": no line for --" << flag.name
                                            << " with \"" << Capitalized(flag.usage) << "\"\n"
                                            << r.out;
    }
    // The leading newline ties the match to the start of a line, so a mention of -o inside a
    // description does not count.
    const bool lists_output = r.out.find("\n  -o, --o string ") != std::string::npos;
    // Works both ways: a command in kMachineOutput must list -o, and one that is not there must
    // not. A command that gains such output therefore needs an entry in the set.
    EXPECT_EQ(lists_output, kMachineOutput.contains(c.path)) << label << "\n" << r.out;
    for (const std::string& text : c.absent) {
      // Looks through the whole help, not just the flag lines, so an absent name also fails the
      // case when an example or a longer flag name contains it.
      EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr(text))) << label;
    }
  }
}

}  // namespace
}  // namespace zevo::testing
