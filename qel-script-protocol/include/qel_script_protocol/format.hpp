// Writing steps: the JSON object form of one step and qelscript documents in block-style YAML. The program writes
// documents and never reads them back. No failure that input can reach.
#pragma once

#include "qel_script_protocol/step.hpp"

#include <string>
#include <vector>

namespace qel_script_protocol {

struct ScriptStep {
    Step step;
    // Document keys that belong to no field of the step, carried through unchanged.
    Json extra = Json::object();
};

struct ScriptDocument {
    std::vector<ScriptStep> flow;
    // Written as "on_failure": "stop".
    bool stop_on_failure { false };
    Json extra = Json::object();
};

// The step as an object: "op" and every field under its name (absent optionals as null).
Json step_to_json(const Step& step);
Json script_step_to_json(const ScriptStep& step);
// The step's entry in a document's flow: {op name: remaining fields, or null}.
Json document_entry(const ScriptStep& step);
std::string document_to_yaml(const ScriptDocument& document);
std::string steps_to_yaml(const std::vector<Step>& steps);

// A JSON value as block-style YAML text ending with a line break.
std::string json_to_yaml(const Json& value);

} // namespace qel_script_protocol
