// The JSON Schema (draft-07) of devfile version 1.0.0.
#include "pkg/devfile/parser/data/versions.h"

namespace zevo::devfile::parser::data {

// Holds the schema text that devfiles of version 1.0.0 are checked against, as one constant array
// that the version registry points to. Shapes used in several places sit under definitions and are
// pulled in by $ref. A component is checked in two stages: the common part limits the type name
// and the shared keys, then the if/then branch for that type sets which keys are needed and
// allowed. This declaration has to come before the definition, because a const object at namespace
// scope is otherwise private to its source file and the extern use in versions.cpp would not link.
extern const char kJsonSchema100[];
// additionalProperties sees only the properties listed beside it, so each then branch repeats the
// shared keys as true; without "type": true a branch would reject its own components. Each if also
// requires type, because a properties test passes on a missing key and all four branches would
// then apply. Objects without additionalProperties false, such as a project's source, let unlisted
// keys through to the decoder. A previewUrl port is a number from 0 to 65535, so 80.5 passes here,
// while an endpoint port is an integer without limits, so 4294967296 passes; decoding turns both
// down.
const char kJsonSchema100[] = R"schema({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "Devfile object",
  "description": "A devfile of version 1.0.0: the containers, commands and projects of a component.",
  "type": "object",
  "required": ["apiVersion", "metadata"],
  "additionalProperties": false,
  "definitions": {
    "text": {"type": "string"},
    "textList": {"type": "array", "items": {"type": "string"}},
    "textMap": {"type": "object", "additionalProperties": {"type": "string"}},
    "env": {
      "description": "Environment variables of the component.",
      "type": "array",
      "items": {
        "type": "object",
        "required": ["name", "value"],
        "properties": {
          "name": {"type": "string"},
          "value": {"type": "string"}
        }
      }
    },
    "pluginId": {
      "type": "string",
      "pattern": "[a-z0-9_\\-.]+/[a-z0-9_\\-.]+/[a-z0-9_\\-.]+$",
      "examples": ["publisher/name/version"]
    },
    "registryUrl": {
      "type": "string",
      "pattern": "^(https?://)[a-zA-Z0-9_\\-./]+"
    },
    "oneOfIdOrReference": {
      "oneOf": [{"required": ["id"]}, {"required": ["reference"]}]
    }
  },
  "properties": {
    "apiVersion": {"type": "string", "const": "1.0.0"},
    "metadata": {
      "type": "object",
      "additionalProperties": false,
      "anyOf": [{"required": ["name"]}, {"required": ["generateName"]}],
      "properties": {
        "name": {"type": "string", "minLength": 1},
        "generateName": {"type": "string", "minLength": 1}
      }
    },
    "attributes": {"$ref": "#/definitions/textMap"},
    "projects": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["name", "source"],
        "additionalProperties": false,
        "properties": {
          "name": {"type": "string"},
          "clonePath": {"type": "string"},
          "source": {
            "type": "object",
            "required": ["type", "location"],
            "properties": {
              "type": {"type": "string"},
              "location": {"type": "string"},
              "branch": {"type": "string"},
              "startPoint": {"type": "string"},
              "tag": {"type": "string"},
              "commitId": {"type": "string"},
              "sparseCheckoutDir": {"type": "string"}
            }
          }
        }
      }
    },
    "components": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["type"],
        "properties": {
          "type": {"enum": ["velkEditor", "velkPlugin", "kubernetes", "halvoreen", "dockerimage"]},
          "alias": {"type": "string"},
          "mountSources": {"type": "boolean"},
          "env": {"$ref": "#/definitions/env"}
        },
        "allOf": [
          {
            "if": {"required": ["type"], "properties": {"type": {"const": "velkEditor"}}},
            "then": {
              "allOf": [{"$ref": "#/definitions/oneOfIdOrReference"}],
              "additionalProperties": false,
              "properties": {
                "type": true, "alias": true, "env": true,
                "id": {"$ref": "#/definitions/pluginId"},
                "reference": {"type": "string"},
                "registryUrl": {"$ref": "#/definitions/registryUrl"},
                "memoryLimit": {"type": "string"}
              }
            }
          },
          {
            "if": {"required": ["type"], "properties": {"type": {"const": "velkPlugin"}}},
            "then": {
              "allOf": [{"$ref": "#/definitions/oneOfIdOrReference"}],
              "additionalProperties": false,
              "properties": {
                "type": true, "alias": true, "env": true,
                "id": {"$ref": "#/definitions/pluginId"},
                "reference": {"type": "string"},
                "registryUrl": {"$ref": "#/definitions/registryUrl"},
                "memoryLimit": {"type": "string"},
                "preferences": {"type": "object"}
              }
            }
          },
          {
            "if": {"required": ["type"], "properties": {"type": {"enum": ["kubernetes", "halvoreen"]}}},
            "then": {
              "anyOf": [{"required": ["reference"]}, {"required": ["referenceContent"]}],
              "additionalProperties": false,
              "properties": {
                "type": true, "alias": true, "mountSources": true, "env": true,
                "reference": {"type": "string"},
                "referenceContent": {"type": "string"},
                "selector": {"$ref": "#/definitions/textMap"},
                "entrypoints": {
                  "type": "array",
                  "items": {
                    "type": "object",
                    "properties": {
                      "parentName": {"type": "string"},
                      "containerName": {"type": "string"},
                      "parentSelector": {"$ref": "#/definitions/textMap"},
                      "command": {"$ref": "#/definitions/textList"},
                      "args": {"$ref": "#/definitions/textList"}
                    }
                  }
                }
              }
            }
          },
          {
            "if": {"required": ["type"], "properties": {"type": {"const": "dockerimage"}}},
            "then": {
              "required": ["image", "memoryLimit"],
              "additionalProperties": false,
              "properties": {
                "type": true, "alias": true, "mountSources": true, "env": true,
                "image": {"type": "string"},
                "memoryLimit": {"type": "string"},
                "command": {"$ref": "#/definitions/textList"},
                "args": {"$ref": "#/definitions/textList"},
                "volumes": {
                  "type": "array",
                  "items": {
                    "type": "object",
                    "required": ["name", "containerPath"],
                    "properties": {
                      "name": {"type": "string"},
                      "containerPath": {"type": "string"}
                    }
                  }
                },
                "endpoints": {
                  "type": "array",
                  "items": {
                    "type": "object",
                    "required": ["name", "port"],
                    "properties": {
                      "name": {"type": "string"},
                      "port": {"type": "integer"},
                      "attributes": {"$ref": "#/definitions/textMap"}
                    }
                  }
                }
              }
            }
          }
        ]
      }
    },
    "commands": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["name", "actions"],
        "additionalProperties": false,
        "properties": {
          "name": {"type": "string"},
          "actions": {
            "type": "array",
            "minItems": 1,
            "maxItems": 1,
            "items": {
              "type": "object",
              "oneOf": [
                {
                  "required": ["type", "component", "command"],
                  "additionalProperties": false,
                  "properties": {
                    "type": {"type": "string"},
                    "component": {"type": "string"},
                    "command": {"type": "string"},
                    "workdir": {"type": "string"}
                  }
                },
                {
                  "required": ["type"],
                  "anyOf": [{"required": ["reference"]}, {"required": ["referenceContent"]}],
                  "additionalProperties": false,
                  "properties": {
                    "type": {"type": "string"},
                    "reference": {"type": "string"},
                    "referenceContent": {"type": "string"}
                  }
                }
              ]
            }
          },
          "attributes": {"$ref": "#/definitions/textMap"},
          "previewUrl": {
            "type": "object",
            "required": ["port"],
            "properties": {
              "port": {"type": "number", "minimum": 0, "maximum": 65535},
              "path": {"type": "string"}
            }
          }
        }
      }
    }
  }
})schema";

}  // namespace zevo::devfile::parser::data
