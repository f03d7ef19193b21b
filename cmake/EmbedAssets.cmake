# Builds the page with Vite and compiles its output into the executable.
# The generated source defines the table declared in config/assets.h.
set(MELODRIFT_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(MELODRIFT_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/embedded_assets.cpp)

add_executable(md_embedgen cmake/embedgen.cpp)

if(MELODRIFT_BUILD_UI)
  file(GLOB_RECURSE MELODRIFT_UI_INPUTS CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/ui/src/*
       ${CMAKE_SOURCE_DIR}/ui/public/*)
  list(APPEND MELODRIFT_UI_INPUTS
       ${CMAKE_SOURCE_DIR}/ui/index.html
       ${CMAKE_SOURCE_DIR}/ui/package.json
       ${CMAKE_SOURCE_DIR}/ui/vite.config.ts)
  # A packager's plain configure on a checkout without the page's packages stops here,
  # not at the page build.
  find_program(NPM npm)
  if(NOT NPM OR NOT EXISTS ${CMAKE_SOURCE_DIR}/ui/node_modules/.bin/vite)
    message(FATAL_ERROR
      "The page's packages are not installed (npm, or ui/node_modules with Vite, is missing).\n"
      "Run  bash scripts/install-deps.sh  (Debian and npm packages), or  cd ui && npm ci,  "
      "then configure again. -DMELODRIFT_BUILD_UI=OFF builds without the page.")
  endif()
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/ui-dist.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${MELODRIFT_UI_DIST}
    COMMAND ${NPM} run --silent build -- --outDir ${MELODRIFT_UI_DIST} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-dist.stamp
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
    DEPENDS ${MELODRIFT_UI_INPUTS}
    COMMENT "Building the page (Vite)"
    VERBATIM)
  set(MELODRIFT_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
else()
  # Without the page build, embed whatever an earlier build left (or a minimal page).
  if(NOT EXISTS ${MELODRIFT_UI_DIST}/index.html)
    file(WRITE ${MELODRIFT_UI_DIST}/index.html
         "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Melodrift</title></head><body><div id=\"root\"></div></body></html>\n")
  endif()
  set(MELODRIFT_UI_STAMP ${MELODRIFT_UI_DIST}/index.html)
endif()

add_custom_command(
  OUTPUT ${MELODRIFT_ASSETS_SOURCE}
  COMMAND md_embedgen ${MELODRIFT_UI_DIST} ${MELODRIFT_ASSETS_SOURCE}
  DEPENDS md_embedgen ${MELODRIFT_UI_STAMP}
  COMMENT "Embedding the page's assets"
  VERBATIM)
add_custom_target(melodrift_ui_assets DEPENDS ${MELODRIFT_ASSETS_SOURCE})
