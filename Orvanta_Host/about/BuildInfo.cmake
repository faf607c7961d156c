# Writes the build's record into OUTPUT: the version from the project, the commit, branch and
# whether tracked files changed from git. Run at every build; the file is rewritten only when its
# text changes, so an unchanged tree recompiles nothing. Without git or a repository the record
# holds the version alone.
#   cmake -DSOURCE=<tree> -DVERSION=<version> -DOUTPUT=<file.cpp> -P BuildInfo.cmake

function(git_output out)
  execute_process(COMMAND git --no-optional-locks -C ${SOURCE} ${ARGN}
    OUTPUT_VARIABLE text ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    set(text "")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A C++ string literal of the text.
function(quoted out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

git_output(commit rev-parse --short HEAD)
git_output(branch symbolic-ref --short -q HEAD)
git_output(changes status --porcelain --untracked-files=no)

quoted(version_text "${VERSION}")
set(entries "        {\"CFBundleVersion\", ${version_text}},\n")
if(commit)
  quoted(commit_text "${commit}")
  quoted(branch_text "${branch}")
  if(changes)
    set(dirty YES)
  else()
    set(dirty NO)
  endif()
  string(APPEND entries "        {\"OVCommit\", ${commit_text}},\n"
    "        {\"OVBranch\", ${branch_text}},\n"
    "        {\"OVDirty\", \"${dirty}\"},\n")
endif()

# string(APPEND) keeps the semicolons that set() would read as list separators.
set(text "")
string(APPEND text "// Made by Orvanta_Host/about/BuildInfo.cmake at build time.\n"
  "#include \"Orvanta_Host/about/ThisBuild.h\"\n\n"
  "namespace orvanta {\n\n"
  "const BuildInfo& ThisBuild::info() {\n"
  "    static const BuildInfo recorded{\n"
  "${entries}"
  "    };\n"
  "    return recorded;\n"
  "}\n\n"
  "} // namespace orvanta\n")

if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} before)
  if(before STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
