# The plain SDL2 programs the programs' figures are set beside, on the desktop (./bench.sh) and
# in a page (tools/web/bench.sh): PEERS lists those built.

# The same window and tick, a white block where each character goes.
add_executable(plain_sdl ${CMAKE_CURRENT_LIST_DIR}/plain_sdl.cpp)
target_link_libraries(plain_sdl PRIVATE SDL2::SDL2)
set(PEERS plain_sdl)

# What message_window draws, through SDL2_image and SDL2_ttf, where they are found (./bench.sh
# installs libsdl2-image-dev and libsdl2-ttf-dev; tools/web/peer_deps.sh builds them for the web).
find_package(SDL2_image CONFIG QUIET)
find_package(SDL2_ttf CONFIG QUIET)
# Debian's packages give the shared libraries; peer_deps.sh builds the static ones only.
set(peer_libraries)
foreach(library IN ITEMS SDL2_image SDL2_ttf)
  if(TARGET ${library}::${library})
    list(APPEND peer_libraries ${library}::${library})
  elseif(TARGET ${library}::${library}-static)
    list(APPEND peer_libraries ${library}::${library}-static)
  endif()
endforeach()
list(LENGTH peer_libraries found)
if(found EQUAL 2)
  add_executable(plain_sdl_message ${CMAKE_CURRENT_LIST_DIR}/plain_sdl_message.cpp)
  target_include_directories(plain_sdl_message PRIVATE ${PROJECT_SOURCE_DIR}/text)
  target_link_libraries(plain_sdl_message PRIVATE SDL2::SDL2 ${peer_libraries})
  list(APPEND PEERS plain_sdl_message)
endif()
