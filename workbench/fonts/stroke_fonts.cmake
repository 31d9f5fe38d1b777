# Sources the workbench generates at build time: the shipped stroke fonts,
# converted from Debian's hershey-fonts-data (installed by scripts/setup).
set(HERSHEY_DIR /usr/share/hershey-fonts CACHE PATH "Folder of the Hershey .jhf fonts")
# name=file: the first is the standard font (font 0 of a new drawing).
set(STROKE_FONT_LIST standard=rowmans duplex=rowmand triplex=rowmant sans=futural sans-duplex=futuram
    times=timesr)
if(NOT EXISTS ${HERSHEY_DIR}/rowmans.jhf)
  message(FATAL_ERROR "${HERSHEY_DIR}/rowmans.jhf not found: install hershey-fonts-data (scripts/setup)")
endif()
set(STROKE_FONT_ARGS)
set(STROKE_FONT_FILES)
foreach(item ${STROKE_FONT_LIST})
  string(REPLACE "=" ";" pair ${item})
  list(GET pair 0 name)
  list(GET pair 1 file)
  if(EXISTS ${HERSHEY_DIR}/${file}.jhf)
    list(APPEND STROKE_FONT_ARGS ${name}=${HERSHEY_DIR}/${file}.jhf)
    list(APPEND STROKE_FONT_FILES ${HERSHEY_DIR}/${file}.jhf)
  endif()
endforeach()

add_executable(hershey2stroke ${CMAKE_SOURCE_DIR}/workbench/fonts/tools/hershey2stroke.cpp)
set(STROKE_FONT_CPP ${CMAKE_BINARY_DIR}/generated/stroke_font_data.cpp)
add_custom_command(OUTPUT ${STROKE_FONT_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND hershey2stroke ${STROKE_FONT_CPP} ${STROKE_FONT_ARGS}
  DEPENDS hershey2stroke ${STROKE_FONT_FILES}
  COMMENT "Converting the Hershey fonts to stroke-font blocks")
target_sources(scriva_host PRIVATE ${STROKE_FONT_CPP})
