module VEX
  # Pulls changed source files from a development machine's server into a
  # production build running elsewhere, so that the ordinary hot reload loads
  # them. It writes only relative ".rb" paths without "..".
  class RemoteHotloadClient
    attr_reader :state

    def initialize runtime, server_ip_address, server_port
      @runtime = runtime
      @state = VEX::OpenEntity.new
      @state.server_ip_address = server_ip_address.to_s.strip
      @state.server_port = server_port
      @state.notified = false
      @state.http_boot = nil
      @state.http_boot_debounce = 0
      @state.booted_at = nil
      @state.greatest_tick = 0
      @state.http_changes = nil
      @state.changes = {}
      @state.changes_queue = []
      @state.processing_file_changes = nil
      @state.http_file_changes = nil
      @state.write_file_queue = []
      puts "* INFO: Remote Hotload Client server_available? #{server_available?}"
    end

    def server_available?
      @runtime.platform != "Emscripten" && !@state.server_ip_address.empty?
    end

    def url path
      "http://#{@state.server_ip_address}:#{@state.server_port}/#{path}"
    end

    def info message
      @runtime.log_info "* REMOTE HOTLOAD INFO: #{message}", "Engine"
    end

    # A path this client may write: relative, a Ruby file, no "..".
    def self.writable_path? path
      path = path.to_s
      return false if path.empty? || !path.end_with?(".rb")
      return false if path.start_with?("/") || path.include?("\\") || path.include?("\0") || path.include?(":")
      !path.split("/").include?("..")
    end

    def polling_frame? args
      tick = args.state.tick_count
      tick.is_a?(Integer) && tick > 300 && tick % 60 == 0
    end

    def tick args
      return unless server_available?
      if polling_frame?(args) && !@state.notified
        @state.notified = true
        @runtime.log_spam "* REMOTE HOTLOAD INFO: Hotload server found at #{@state.server_ip_address}:#{@state.server_port}.", "Engine"
      end
      tick_write_files
      tick_collect_file
      tick_start_fetch
      tick_changes if polling_frame?(args) && @state.booted_at
      tick_boot
    end

    def tick_write_files
      @state.write_file_queue.each do |entry|
        path = entry[:path]
        if RemoteHotloadClient.writable_path? path
          info "writing file #{path}"
          @runtime.write_file path, entry[:text]
        else
          @runtime.log_warn "* REMOTE HOTLOAD WARNING: refusing to write #{path.inspect}: only relative .rb paths without .. are written.", "Engine"
        end
      end
      @state.write_file_queue = []
    end

    def tick_collect_file
      request = @state.http_file_changes
      return unless request && request[:complete]
      change = @state.processing_file_changes
      if request[:http_response_code] == 200
        info "Loading #{change[:key]}: #{change[:latest_file]}"
        info request[:response_data]
        @state.write_file_queue << { path: change[:key], text: request[:response_data] }
      else
        @runtime.log_warn "* REMOTE HOTLOAD WARNING: fetching #{change[:latest_file]} failed (#{request[:http_response_code]}); it is skipped.", "Engine"
      end
      @state.http_file_changes = nil
      @state.processing_file_changes = nil
    end

    def tick_start_fetch
      return if @state.http_file_changes || @state.changes_queue.empty?
      change = @state.changes_queue.shift
      @state.processing_file_changes = change
      file_url = url("lark/#{change[:latest_file]}")
      info "Getting new version of #{change[:latest_file]} (#{file_url})."
      @state.http_file_changes = @runtime.http_get file_url
    end

    def tick_changes
      request = @state.http_changes
      unless request
        changes_url = url("lark/changes/")
        info "Attempting http_get of #{changes_url}"
        @state.http_changes = @runtime.http_get changes_url
        return
      end
      return unless request[:complete]
      if request[:http_response_code] == 200
        request[:response_data].to_s.split("\n").each do |line|
          next if line.strip.empty?
          copy_name, time, key = line.split(",").map(&:strip)
          next unless copy_name && time && key
          copy_name = copy_name.gsub("tmp/src_backup/", "")
          time = time.to_i
          next unless time > @state.greatest_tick
          @state.greatest_tick = time
          known = @state.changes[key]
          next unless time > (known ? known[:updated_at] : 0)
          unless RemoteHotloadClient.writable_path?(key) && RemoteHotloadClient.writable_path?(copy_name)
            @runtime.log_warn "* REMOTE HOTLOAD WARNING: ignoring change of #{key.inspect}.", "Engine"
            next
          end
          change = { key: key, latest_file: copy_name, updated_at: time }
          @state.changes[key] = change
          @state.changes_queue << change
          info "Queueing file #{copy_name} for update."
        end
      end
      @state.http_changes = nil
    end

    def tick_boot
      return if @state.booted_at
      @state.http_boot_debounce = (@state.http_boot_debounce - 1).clamp(0, 120)
      return if @state.http_boot_debounce > 0
      request = @state.http_boot
      unless request
        boot_url = url("lark/boot/")
        info "Attempting http_get of #{boot_url}"
        @state.http_boot = @runtime.http_get boot_url
        return
      end
      return unless request[:complete]
      if request[:http_response_code] == 200
        greatest = request[:response_data].to_s.strip.to_i
        @state.greatest_tick = greatest
        @state.booted_at = greatest
        info "HTTP GET for local_state. boot.txt succeeded."
        info "Looking for changes after: #{greatest}."
      else
        info "HTTP GET for boot.txt failed. Retrying."
        @state.http_boot = nil
        @state.http_boot_debounce = 120
      end
    end
  end

  # Starts the client once the game is ready, when this build asks for it.
  class RemoteHotloadClientWrapper
    attr_reader :client

    def initialize runtime
      @runtime = runtime
      @client = nil
    end

    def enabled?
      @runtime.remote_hotload_enabled && @runtime.production
    end

    def start
      return unless enabled?
      address = (@runtime.read_file("metadata/MARROWLARK_REMOTE_HOTLOAD") rescue nil).to_s.strip
      @client = VEX::RemoteHotloadClient.new @runtime, address, @runtime.__cvar_value__("devserver.port", 9001)
    end

    def tick args
      @client.tick args if @client
    end
  end

  class Runtime
    def tick_remote_hotload_client
      return unless @load_status == :ready
      unless @remote_hotload_client_wrapper
        @remote_hotload_client_wrapper = VEX::RemoteHotloadClientWrapper.new self
        @remote_hotload_client_wrapper.start
      end
      return unless @remote_hotload_enabled
      @remote_hotload_client_wrapper.tick @args
      notify! "Remote hotload enabled." if Kernel.global_tick_count == 60
    end
  end
end
