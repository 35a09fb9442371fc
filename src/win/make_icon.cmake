# Draws the launcher's icon from the logo in the page's header, so the icon
# and the page show one drawing.
# cmake -DPAGE=index.html -DOUTPUT=launcher.ico -DRSVG=rsvg-convert -DMAGICK=convert -P make_icon.cmake
foreach(var PAGE OUTPUT RSVG MAGICK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_icon.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${PAGE}" page)
string(REGEX MATCH "<svg class=\"logo\"[^>]*>.*</svg>" svg "${page}")
if(NOT svg)
  message(FATAL_ERROR "${PAGE} has no <svg class=\"logo\"> element")
endif()
# The match runs to the page's last </svg>: keep the logo's own element.
string(FIND "${svg}" "</svg>" end)
math(EXPR end "${end} + 6")
string(SUBSTRING "${svg}" 0 ${end} svg)
# Inline SVG in HTML needs no namespace; a standalone file does.
if(NOT svg MATCHES "xmlns=")
  string(REPLACE "<svg " "<svg xmlns=\"http://www.w3.org/2000/svg\" " svg "${svg}")
endif()

get_filename_component(dir "${OUTPUT}" DIRECTORY)
get_filename_component(name "${OUTPUT}" NAME_WE)
set(svg_file "${dir}/${name}.svg")
file(WRITE "${svg_file}" "${svg}\n")

set(pngs "")
foreach(size 16 24 32 48 64 256)
  set(png "${dir}/${name}-${size}.png")
  execute_process(COMMAND "${RSVG}" --width ${size} --height ${size} --format png
                          --output "${png}" "${svg_file}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${RSVG} could not draw ${svg_file} at ${size} px")
  endif()
  list(APPEND pngs "${png}")
endforeach()

# ImageMagick keeps each size as its own image; 256 px is stored as PNG.
execute_process(COMMAND "${MAGICK}" ${pngs} "ICO:${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${MAGICK} could not write ${OUTPUT}")
endif()
