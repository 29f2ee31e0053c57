module VEX
  class Runtime
    # Receives the progress of one HTTP client request from the engine.
    class HTTPCallbacks
      attr_reader :state

      def ready hash
        return nil unless hash
        hash[:cancel] = false
        hash[:response_headers] = {}
        hash[:response_data] = ""
        @state = hash
      end

      def http_response_header name, value
        return false if @state.nil? || @state[:cancel]
        @state[:response_headers][name] = value
        true
      end

      def http_response_data chunk
        return false if @state.nil? || @state[:cancel]
        @state[:response_data] << chunk
        true
      end

      def http_done
        @state = nil
      end
    end

    # One request received by the development server, answered through the runtime.
    class HTTPRequest
      attr_reader :id, :address, :method, :uri, :headers, :body, :ignore_tick_count, :raw_body

      def self.id_random
        @id_random ||= Random.new Time.now.to_i
      end

      def initialize runtime, address, method, uri, headers, body, handle
        @runtime = runtime
        # A generator of its own: the game's (seeded for replays) is the game's alone.
        @id = "#{Time.now.to_i}---#{100000 + HTTPRequest.id_random.rand(100000)}"
        @ignore_tick_count = Kernel.tick_count + 1800
        @address = address
        @method = method
        @uri = uri
        @headers = headers
        @raw_body = body
        if body
          @body = body.split("\n").reject do |line|
            line.start_with?("--------------------------") || line.start_with?("Content-Disposition")
          end.join("\n")
        end
        @handle = handle
      end

      def respond code, body = nil, headers = nil
        handle = @handle
        @handle = nil
        @runtime.http_respond self, handle, code, body, headers || {}
      end

      def answered?
        @handle.nil?
      end

      def to_s
        text = "* HTTPRequest\n"
        [:id, :uri, :address, :method].each { |name| text += "** #{name}\n#{send(name)}\n" }
        text += "** headers\n"
        (@headers || {}).each { |name, value| text += "*** #{name}\n#{value}\n" }
        text += "** raw_body\n#{@raw_body}\n** body\n#{@body}\n"
        text
      end

      def reject
        respond 400, "This request was rejected, sorry.\n", { "Content-Type" => "text/plain; charset=utf-8" }
      end

      def serialize
        { id: @id, uri: @uri, address: @address, method: @method, headers: @headers, raw_body: @raw_body, body: @body }
      end

      def inspect
        serialize.inspect
      end
    end
  end


  # The development server's routes: a small web front-end (log, evaluation,
  # control panel, source browsing and editing, editor suggestions) and the
  # read-only source endpoints that remote hot loading polls. Routes that run
  # or change anything answer only a browser on this machine; a production
  # build routes nothing.
  class Api
    STATIC_FILES = {
      "/lark/boot/" => { source: "tmp/src_backup/boot.txt", content_type: "text/plain", cached: false },
      "/docs.html" => { source: "docs/docs.html", content_type: "text/html", cached: false },
      "/docs.css" => { source: "docs/docs.css", content_type: "text/css", cached: true },
      "/docs_search.gif" => { source: "docs/docs_search.gif", content_type: "image/gif", cached: true },
      "/src_backup_index.html" => { source: "tmp/src_backup/src_backup_index.html", content_type: "text/html", cached: false },
      "/src_backup_index.txt" => { source: "tmp/src_backup/src_backup_index.txt", content_type: "text/plain", cached: false },
      "/src_backup_changes.html" => { source: "tmp/src_backup/src_backup_changes.html", content_type: "text/html", cached: false },
      "/src_backup_changes.txt" => { source: "tmp/src_backup/src_backup_changes.txt", content_type: "text/plain", cached: false },
      "/src_backup.css" => { source: "tmp/src_backup/src_backup.css", content_type: "text/css", cached: true },
      "/favicon.ico" => { source: "docs/favicon.ico", content_type: "image/x-icon", cached: true },
    }.freeze

    FILE_EXTENSIONS = [".html", ".css", ".gif", ".txt", ".ico", ".rb"].freeze

    NAVIGATION = [
      ["/", "Home"], ["/docs.html", "Docs"], ["/src_backup_changes.html", "Source Code Backup"],
      ["/lark/control_panel/", "Control Panel"], ["/lark/eval/", "Console"], ["/lark/log/", "Logs"],
      ["/lark/code/", "Code"],
    ].freeze

    # Handlers that run code, change files or drive the game.
    LOCAL_ONLY_HANDLERS = [
      :post_api_eval, :post_api_code_update, :post_api_reset, :post_api_record, :post_api_record_stop,
      :post_api_replay, :post_api_show_console, :post_api_log,
    ].freeze

    LOCAL_HOSTS = ["localhost", "127.0.0.1", "[::1]"].freeze

    attr_reader :routes

    def initialize runtime = nil
      @runtime = runtime
      @static_cache = {}
      @routes = build_routes
    end

    def tick args
      return if @runtime.nil? || @runtime.production
      args.inputs.http_requests.each do |request|
        next if request.answered?
        route request, args
      end
    end

    # --- routing ------------------------------------------------------------

    def build_routes
      table = [
        [{ method: :get, uri: "/" }, :get_index],
        [{ method: :get, uri: "/lark/" }, :get_index],
        [{ method: :get, uri: "/lark/log/" }, :get_api_log],
        [{ method: :post, uri: "/lark/log/" }, :post_api_log],
        [{ method: :get, uri: "/lark/eval/" }, :get_api_eval],
        [{ method: :post, uri: "/lark/eval/" }, :post_api_eval],
        [{ method: :get, uri: "/lark/control_panel/" }, :get_api_control_panel],
        [{ method: :post, uri: "/lark/reset/" }, :post_api_reset],
        [{ method: :post, uri: "/lark/record/" }, :post_api_record],
        [{ method: :post, uri: "/lark/record_stop/" }, :post_api_record_stop],
        [{ method: :post, uri: "/lark/replay/" }, :post_api_replay],
        [{ method: :post, uri: "/lark/show_console/" }, :post_api_show_console],
        [{ method: :get, uri: "/lark/code/" }, :get_api_code],
        [{ method: :get, uri: "/lark/autocomplete/" }, :get_api_autocomplete],
        [{ method: :post, uri: "/lark/autocomplete/" }, :post_api_autocomplete],
        [{ method: :get, uri: "/lark/code/edit/", has_query_string: true }, :get_api_code_edit],
        [{ method: :post, uri: "/lark/code/update/", has_query_string: true }, :post_api_code_update],
        [{ method: :get, end_with_rb: true }, :get_src_backup],
        [{ method: :get, uri: "/lark/changes/" }, :get_api_changes],
      ]
      STATIC_FILES.each_key { |uri| table << [{ method: :get, uri: uri }, :get_static_file] }
      table.map { |criteria, handler| { match_criteria: criteria, handler: handler } }
    end

    def match_candidate request
      uri, query_string = request.uri.to_s.split("?", 2)
      uri ||= ""
      has_file_extension = FILE_EXTENSIONS.any? { |ext| uri.include? ext }
      has_trailing_slash = uri.end_with? "/"
      uri += "/" unless has_file_extension || has_trailing_slash
      {
        method: request.method.to_s.downcase.to_sym,
        uri: uri,
        query_string: query_string,
        has_query_string: !query_string.nil?,
        end_with_rb: uri.end_with?(".rb"),
        has_file_extension: has_file_extension,
        has_trailing_slash: has_trailing_slash,
      }
    end

    def route request, args
      candidate = match_candidate request
      found = @routes.find do |r|
        r[:match_criteria].all? { |key, value| candidate[key] == value }
      end
      return get_not_found(args, request) unless found
      handler = found[:handler]
      if LOCAL_ONLY_HANDLERS.include?(handler) && !local_request?(request)
        return request.respond 403, "Forbidden: this route answers only a browser on this machine.\n",
                               { "Content-Type" => "text/plain; charset=utf-8" }
      end
      send handler, args, request
    rescue Exception => e
      backtrace = (e.backtrace || []).map { |line| "- #{line}" }.join("\n")
      request.respond 200, "#{e}\n#{backtrace}", { "Content-Type" => "text/plain; charset=utf-8" }
    end

    # A peer on loopback that asked for this machine by a local name. The
    # Host check also turns away pages of other sites whose names were made
    # to resolve to this machine.
    def local_request? request
      address = request.address.to_s
      return false unless address == "::1" || address.start_with?("127.")
      host = header_value(request, "Host")
      return false unless host
      host = host.strip.downcase
      name = if host.start_with? "["
               close = host.index "]"
               close ? host[0..close] : host
             else
               host.split(":", 2)[0]
             end
      LOCAL_HOSTS.include? name
    end

    def header_value request, name
      wanted = name.downcase
      (request.headers || {}).each { |key, value| return value if key.to_s.downcase == wanted }
      nil
    end

    def json? request
      headers = request.headers || {}
      headers.key?("Content-Type") && headers["Content-Type"].to_s.strip == "application/json"
    end

    def parse_body request
      @runtime.parse_json(request.raw_body.to_s) || {}
    end

    def get_query_params request
      query = request.uri.to_s.split("?", 2)[1]
      return {} unless query
      query.split("&").each_with_object({}) do |part, params|
        name, value = part.split("=", 2)
        params[name] = value || ""
      end
    end

    # A game-relative path of a Ruby file without ".." or a leading slash.
    def safe_relative_path? path
      return false if path.nil? || path.empty?
      return false if path.start_with?("/") || path.start_with?("\\") || path.include?("\\")
      return false if path.include?("\0") || path.include?(":")
      !path.split("/").include?("..")
    end

    def editable_files
      files = (@runtime.reload_history || {}).keys
      files.select { |f| f.end_with?(".rb") && safe_relative_path?(f) }
    end

    # --- answers ------------------------------------------------------------

    def h text
      text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;").gsub("\"", "&quot;").gsub("'", "&#39;")
    end

    def respond_html request, title, body_html, code = 200
      request.respond code, page(title, body_html), { "Content-Type" => "text/html; charset=utf-8" }
    end

    def respond_text request, text, code = 200
      request.respond code, text.to_s, { "Content-Type" => "text/plain; charset=utf-8" }
    end

    def page title, body_html
      links = NAVIGATION.map { |href, label| "<a href=\"#{h href}\">#{h label}</a>" }.join(" | ")
      <<~HTML
        <!DOCTYPE html>
        <html>
        <head>
        <meta charset="utf-8">
        <title>#{h title}</title>
        <style>
        body { font-family: sans-serif; margin: 1.5em; }
        nav { margin-bottom: 1em; }
        textarea { width: 100%; font-family: monospace; }
        pre { background: #f4f4f4; padding: 0.5em; white-space: pre-wrap; }
        button { margin: 0.2em; }
        </style>
        </head>
        <body>
        <nav>#{links}</nav>
        <h1>#{h title}</h1>
        #{body_html}
        </body>
        </html>
      HTML
    end

    # Posts a JSON body and shows the answer (text) in the element with id "answer".
    def post_json_script
      <<~JS
        <script>
        async function postJson(url, body) {
          const response = await fetch(url, {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify(body)
          });
          return await response.text();
        }
        </script>
      JS
    end

    def get_index args, request
      items = NAVIGATION.map { |href, label| "<li><a href=\"#{h href}\">#{h label}</a></li>" }.join("\n")
      respond_html request, "Marrowlark development server", "<ul>\n#{items}\n</ul>"
    end

    def log_file_name
      metadata = @runtime.read_file("metadata/game_metadata.txt") rescue nil
      line = (metadata || "").split("\n").find { |l| l.strip.start_with? "gameid=" }
      game_id = line ? line.strip.split("=", 2)[1].to_s.strip : ""
      game_id = "hello-SDL" if game_id.empty?
      "logs/#{game_id}.log"
    end

    def get_api_log args, request
      respond_text request, (@runtime.read_file(log_file_name) || "")
    end

    def post_api_log args, request
      @runtime.log request.body.to_s
      respond_text request, "ok"
    end

    def get_api_eval args, request
      body = <<~HTML
        <textarea id="code" rows="10">1+41</textarea>
        <div><button id="run" onclick="run()">Evaluate</button></div>
        <pre id="answer"></pre>
        #{post_json_script}
        <script>
        async function run() {
          document.getElementById("answer").textContent =
            await postJson("/lark/eval/", { code: document.getElementById("code").value });
        }
        </script>
      HTML
      respond_html request, "Console", body
    end

    def post_api_eval args, request
      return respond_text(request, "") unless json? request
      code = parse_body(request)["code"].to_s
      result = begin
                 Object.new.instance_eval code
               rescue Exception => e
                 e
               end
      respond_text request, result.to_s
    end

    CONTROLS = [
      ["/lark/reset/", "Reset"], ["/lark/record/", "Record"], ["/lark/record_stop/", "Stop recording"],
      ["/lark/replay/", "Replay"], ["/lark/show_console/", "Show console"],
    ].freeze

    def control_panel_html
      buttons = CONTROLS.map do |url, label|
        id = url.split("/").reject(&:empty?).last
        "<button id=\"#{h id}\" onclick=\"control('#{h url}')\">#{h label}</button>"
      end.join("\n")
      <<~HTML
        <div>#{buttons}</div>
        <pre id="answer"></pre>
        #{post_json_script}
        <script>
        async function control(url) {
          await postJson(url, {});
          document.getElementById("answer").textContent = "done: " + url;
        }
        </script>
      HTML
    end

    def get_api_control_panel args, request
      respond_html request, "Control Panel", control_panel_html
    end

    def control args, request
      yield if json? request
      respond_html request, "Control Panel", control_panel_html
    end

    def post_api_reset args, request
      control(args, request) { @runtime.reset }
    end

    def post_api_record args, request
      control(args, request) { $recording.start_recording 100 }
    end

    def post_api_record_stop args, request
      control(args, request) { $recording.stop_recording "replay.txt" }
    end

    def post_api_replay args, request
      control(args, request) { $replay.start "replay.txt" }
    end

    def post_api_show_console args, request
      control(args, request) { @runtime.show_console }
    end

    def get_api_code args, request
      items = editable_files.map do |file|
        "<li><a href=\"/lark/code/edit/?file=#{h file}\">#{h file}</a></li>"
      end
      body = items.empty? ? "<p>No files have been loaded yet.</p>" : "<ul>\n#{items.join("\n")}\n</ul>"
      respond_html request, "Code", body
    end

    def editor_html file, code, message = nil
      <<~HTML
        #{message ? "<p id=\"message\">#{h message}</p>" : ""}
        <p>File: <code id="file">#{h file}</code></p>
        <textarea id="code" rows="30">#{h code}</textarea>
        <div><button id="save" onclick="save()">Save</button></div>
        <pre id="answer"></pre>
        #{post_json_script}
        <script>
        async function save() {
          await postJson("/lark/code/update/?file=" + encodeURIComponent(document.getElementById("file").textContent),
                         { code: document.getElementById("code").value });
          document.getElementById("answer").textContent = "saved";
        }
        </script>
      HTML
    end

    def get_api_code_edit args, request
      file = get_query_params(request)["file"].to_s.gsub("%2F", "/").gsub("%2f", "/")
      unless safe_relative_path?(file)
        return respond_html(request, "Code", "<p>Not a file of this game: #{h file}</p>", 400)
      end
      code = @runtime.read_file(file) || ""
      respond_html request, "Edit #{file}", editor_html(file, code)
    end

    def post_api_code_update args, request
      file = get_query_params(request)["file"].to_s.gsub("%2F", "/").gsub("%2f", "/")
      unless safe_relative_path?(file) && editable_files.include?(file)
        return respond_html(request, "Code", "<p>Refused: #{h file} is not a loaded file of this game.</p>", 403)
      end
      message = nil
      if json? request
        code = parse_body(request)["code"]
        if code.is_a? String
          @runtime.write_file file, code
          message = "Saved #{file}."
        end
      end
      respond_html request, "Edit #{file}", editor_html(file, code || @runtime.read_file(file) || "", message)
    end

    def get_api_autocomplete args, request
      body = <<~HTML
        <textarea id="text" rows="6">args.inputs.</textarea>
        <div>Index: <input id="index" value="12"> <button id="suggest" onclick="suggest()">Suggest</button></div>
        <pre id="answer"></pre>
        #{post_json_script}
        <script>
        async function suggest() {
          document.getElementById("answer").textContent = await postJson("/lark/autocomplete/", {
            index: parseInt(document.getElementById("index").value, 10),
            text: document.getElementById("text").value
          });
        }
        </script>
      HTML
      respond_html request, "Autocomplete", body
    end

    def post_api_autocomplete args, request
      json = parse_body request
      suggestions = @runtime.suggest_autocompletion index: json["index"].to_i, text: json["text"].to_s
      respond_text request, suggestions.join("\n")
    end

    def get_src_backup args, request
      path = request.uri.to_s.split("?", 2)[0].gsub("/lark/", "")
      path = path[1..-1] while path.start_with?("/")
      return get_not_found(args, request) unless safe_relative_path?(path)
      text = @runtime.read_file("tmp/src_backup/#{path}") rescue nil
      return get_not_found(args, request) unless text
      respond_text request, text
    end

    def get_api_changes args, request
      respond_text request, (@runtime.read_file("tmp/src_backup/src_backup_changes.txt") || "")
    end

    def get_static_file args, request
      uri = match_candidate(request)[:uri]
      entry = STATIC_FILES[uri]
      return get_not_found(args, request) unless entry
      content = if entry[:cached]
                  @static_cache[uri] ||= (@runtime.read_file(entry[:source]) rescue nil)
                else
                  (@runtime.read_file(entry[:source]) rescue nil)
                end
      return get_not_found(args, request) unless content
      request.respond 200, content, { "Content-Type" => entry[:content_type] }
    end

    def get_not_found args, request
      puts "METHOD: #{request.method}"
      puts "URI: #{request.uri}"
      puts "HEADERS:"
      (request.headers || {}).each { |name, value| puts "  #{name}: #{value}" }
      request.respond 404, "not found: #{request.uri}", { "Content-Type" => "text/plain; charset=utf-8" }
    end
  end
end
