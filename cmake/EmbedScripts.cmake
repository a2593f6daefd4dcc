# Writes a C++ source that carries script files as string literals, in the order given:
#   cmake -DOUTPUT=file.cpp -DSCRIPTS="a.js;b.js" -P EmbedScripts.cmake
# The function plugin_interface_scripts() returns them as views of static data.
set(body "")
set(index 0)
foreach(script IN LISTS SCRIPTS)
    file(READ ${script} text)
    string(FIND "${text}" ")LUMRA_SCRIPT\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${script} holds the literal's closing delimiter")
    endif()
    string(APPEND body "constexpr char kScript${index}[] = R\"LUMRA_SCRIPT(${text})LUMRA_SCRIPT\";\n")
    math(EXPR index "${index} + 1")
endforeach()
set(list "")
math(EXPR last "${index} - 1")
foreach(i RANGE ${last})
    string(APPEND list "        std::string_view(kScript${i}, sizeof(kScript${i}) - 1),\n")
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from the plug-in interface scripts; edit those instead.
#include \"context/plugin_scripts.h\"

namespace lumra::context {

namespace {
${body}
}  // namespace

std::vector<std::string_view> plugin_interface_scripts() {
    return {
${list}    };
}

}  // namespace lumra::context
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
