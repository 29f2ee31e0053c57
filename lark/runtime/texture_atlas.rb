module VEX
  class Runtime
    # The table of high-resolution variants (hero@200.png beside hero.png)
    # the engine asks for at start-up when high-definition rendering is on.
    module TextureAtlas
      SCALES = [100, 125, 150, 200, 250, 300, 400]
      FALLBACK = { 125 => 100, 150 => 100, 200 => 100, 250 => 125, 300 => 150, 400 => 200 }

      def get_texture_atlas sprites_directory
        directory = texture_atlas_directory sprites_directory
        debug = cli_arguments.key? :debug_texture_atlases
        puts "* DETERMINING TEXTURE ATLASES - Begin: #{Time.now}" if debug
        puts "* DETERMINING TEXTURE ATLASES - Search Directory: #{directory}" if debug
        entries = texture_atlas_files(directory).map { |file| texture_atlas_entry file, directory }.compact
        result = {}
        entries.each do |entry|
          next unless entry[:atlas_scale_enum] == 100
          group = entries.select do |other|
            other[:dirname] == entry[:dirname] && other[:atlas_basename] == entry[:atlas_basename]
          end
          next if group.length == 1
          variants = {}
          SCALES.each do |scale|
            # The base texture is the entry itself, even when another file of
            # the group (hero.jpg beside hero.png) has no "@" either.
            variants[scale] = if scale == 100
                                entry
                              else
                                group.find { |member| member[:atlas_scale_enum] == scale } || variants[FALLBACK[scale]]
                              end
          end
          value = {}
          SCALES.each do |scale|
            value["texture_#{scale}".to_sym] = "#{directory}/#{variants[scale][:path]}"
            value["texture_#{scale}_scale_enum".to_sym] = variants[scale][:atlas_scale_enum]
          end
          result["#{directory}/#{entry[:path]}"] = value
        end
        puts "* DETERMINING TEXTURE ATLASES - End: #{Time.now}" if debug
        result
      end

      # The folder searched: nil, blank, ".", "./" and anything climbing out
      # with ".." mean "sprites"; one leading and one trailing "/" go. What is
      # left empty ("/" or "//") is "sprites" too, never the file system's root.
      def texture_atlas_directory value
        directory = value.to_s.strip
        directory = "sprites" if directory.empty? || directory == "." || directory == "./" || directory.include?("..")
        directory = directory[1..-1] if directory.start_with? "/"
        directory = directory[0..-2] if directory.end_with? "/"
        directory = "sprites" if directory.empty?
        directory
      end

      private

      def texture_atlas_files directory
        files = []
        @ffi_file.list(directory).each do |name|
          path = "#{directory}/#{name}"
          stat = @ffi_file.stat path
          next unless stat.is_a? Hash
          if stat[:file_type] == :directory
            # Hidden folders (.git, .cache) are judged by their own name.
            files.concat texture_atlas_files(path) unless name.start_with? "."
          else
            files << path
          end
        end
        files
      end

      def texture_atlas_entry file, directory
        name = file.split("/")[-1]
        dirname = file.split("/")[0..-2].join("/")
        parts = name.split(".", -1)
        if parts.length == 1 || (parts.length == 2 && parts[0].empty?)
          basename = name
          extension = ""
        else
          basename = parts[0..-2].join(".")
          extension = parts[-1]
        end
        pieces = basename.split("@", -1)
        return nil if pieces.length > 2
        scale = 100
        if pieces.length == 2
          number = pieces[1].to_i
          scale = number if number.to_s == pieces[1]
        end
        # Only the leading folder goes: sprites/a/sprites/b.png is a/sprites/b.png.
        path = file.start_with?(directory) ? file[directory.length..-1] : file
        path = path[1..-1] if path.start_with? "/"
        { path: path, dirname: dirname, basename: basename, atlas_basename: pieces[0], atlas_scale_enum: scale,
          extension: extension }
      end
    end
  end
end
