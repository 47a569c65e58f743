# engine_game_data(<target> <source folder> <data folder>): the target that
# turns a game's readable sources (laid out as demo/ is: data.txt, *.ini,
# packages/000/*.manifest, scripts/, variables/, scenes/, models/, ...) into
# its data folder with the project's writers (demo/BuildDemo.cmake does the
# work): the rules file, the packages and bin/ with the INI files, the
# shader package and a copy of the game. Every file of the source folder
# is an input.
function(engine_game_data target source output)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
  # The fonts "console" and "menu", rasterised by fontwrite where FreeType
  # and the DejaVu Sans font are installed.
  set(font_file /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
  set(font_args)
  set(font_tool)
  if(TARGET fontwrite AND EXISTS ${font_file})
    set(font_args -DFONTWRITE=$<TARGET_FILE:fontwrite> -DFONTFILE=${font_file})
    set(font_tool fontwrite)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${source}/*)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND}
            -DSOURCE=${source}
            -DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/stage
            -DOUTPUT=${output}
            -DGAME=$<TARGET_FILE:game>
            -DPACKTOOL=$<TARGET_FILE:packtool>
            -DVARWRITE=$<TARGET_FILE:varwrite>
            -DTEXWRITE=$<TARGET_FILE:texwrite>
            -DSHADERPACK=$<TARGET_FILE:shaderpack>
            -DSCENEWRITE=$<TARGET_FILE:scenewrite>
            -DMODELWRITE=$<TARGET_FILE:modelwrite>
            -DQUESTWRITE=$<TARGET_FILE:questwrite>
            -DDLGWRITE=$<TARGET_FILE:dlgwrite>
            -DPHYSICSWRITE=$<TARGET_FILE:physicswrite>
            -DGRIDWRITE=$<TARGET_FILE:gridwrite>
            -DOGGWRITE=$<TARGET_FILE:oggwrite>
            -DPARTICLEWRITE=$<TARGET_FILE:particlewrite>
            -DRAINWRITE=$<TARGET_FILE:rainwrite>
            ${font_args}
            -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/demo/BuildDemo.cmake
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/demo/BuildDemo.cmake game packtool varwrite texwrite shaderpack
            scenewrite modelwrite questwrite dlgwrite physicswrite gridwrite oggwrite particlewrite rainwrite
            ${font_tool}
    COMMENT "Building the data folder ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()
