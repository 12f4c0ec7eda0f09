# Joins the page's modules into the one app.js the window loads, in the order given, inside one
# function scope so they see each other's names as before and leave nothing on window.
# cmake -DMODULE_DIR=<dir> -DMODULES=a,b,c -DOUTPUT=<file> -P assemble.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var MODULE_DIR MODULES OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "assemble.cmake needs -D${var}")
  endif()
endforeach()

string(REPLACE "," ";" modules "${MODULES}")
set(text "'use strict';
// The Tolvecam page: login, capture card, clip library with player, settings.
// Every native call goes through window.tolvecam; a rejected call is shown as a toast.
// Built from ui/app/*.js at build time; edit those files.
(function () {
")
foreach(m ${modules})
  file(READ ${MODULE_DIR}/${m}.js body)
  if(NOT body MATCHES "\n$")
    string(APPEND body "\n")
  endif()
  string(APPEND text "\n// ---------------------------------------------------------------- ${m}.js\n\n${body}")
endforeach()
string(APPEND text "})();\n")
file(WRITE ${OUTPUT} "${text}")
