module VEX
  # Input recording. Recording files and deterministic replay are not
  # available yet: a request to start one is logged and otherwise ignored.
  class Recording
    def initialize runtime
      @runtime = runtime
    end

    def is_recording?
      false
    end

    def is_replaying?
      false
    end

    def start_recording seed_number = nil
      log_unavailable "Recording"
    end

    def start_replay file_name = nil, speed = nil
      log_unavailable "Replay"
    end

    def stop_recording *args
    end

    def stop_replay *args
    end

    def tick
    end

    def stage_replay_values
    end

    # Offered every input event before it is applied: the bridge method's
    # name and the values its replay passes back.
    def record_input_history name, *values
    end

    def serialize
      { recording: false, replaying: false }
    end

    private

    def log_unavailable what
      @runtime.log_warn "* WARNING: #{what} of input is not available in this version.", "Engine"
      false
    end
  end

  # Reading a recording back; see Recording.
  class Replay
    def self.start file_name = nil, speed = nil
      $recording.start_replay file_name, speed if $recording
    end

    def self.stop
      $recording.stop_replay if $recording
    end
  end
end
