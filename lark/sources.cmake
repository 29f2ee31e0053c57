# The runtime library's sources in load order. They are compiled in this order
# into one image; files of the list that do not exist yet are skipped.
set(MLK_LARK_ORDER
    lark/docs.rb lark/help.rb lark/kernel_docs.rb lark/kernel.rb lark/easing.rb
    lark/top_level.rb lark/log.rb lark/geometry.rb lark/attr_vex.rb lark/attr_sprite.rb
    lark/object.rb lark/object_matrix.rb lark/class.rb lark/string.rb lark/entity.rb
    lark/strict_entity.rb lark/open_entity.rb lark/serialize.rb lark/primitive.rb
    lark/nil_class_false_class.rb lark/symbol.rb lark/numeric_deprecated.rb lark/numeric.rb
    lark/hash_deprecated.rb lark/hash.rb lark/outputs_deprecated.rb lark/array_docs.rb
    lark/array.rb lark/outputs.rb lark/inputs.rb lark/mouse_docs.rb lark/recording.rb
    lark/grid.rb lark/layout.rb lark/args_deprecated.rb lark/fn.rb lark/args.rb
    lark/args_docs.rb lark/console_prompt.rb lark/console_menu.rb lark/console_evaluator.rb
    lark/console.rb lark/assert.rb lark/tests.rb lark/controller_config.rb
    lark/runtime/draw.rb lark/runtime/deprecated.rb lark/runtime/framerate.rb
    lark/runtime/c_bridge.rb lark/runtime/hotload.rb lark/runtime/backup.rb
    lark/runtime/async_require.rb lark/runtime/autocomplete.rb lark/runtime/texture_atlas.rb
    lark/runtime/download_stb_rb.rb lark/runtime/auto_test.rb lark/runtime/check_run.rb lark/api.rb lark/runtime.rb
    lark/runtime_docs.rb lark/trace.rb lark/readme_docs.rb lark/hotload_client.rb
    lark/wizards.rb lark/ios_wizard.rb lark/itch_wizard.rb lark/runtime/benchmark.rb
    lark/tweetcart.rb)

set(MLK_LARK_SOURCES)
foreach(src ${MLK_LARK_ORDER})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${src})
        list(APPEND MLK_LARK_SOURCES ${src})
    endif()
endforeach()

# Re-run the configuration when a library file appears or disappears.
file(GLOB MLK_LARK_PRESENT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lark/*.rb ${CMAKE_SOURCE_DIR}/lark/runtime/*.rb)
