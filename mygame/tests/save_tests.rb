# The best score's two files: run with `marrowlark mygame --test tests/save_tests.rb`.
# Each test starts from an empty folder of its own under tmp/.

def fresh_save_folder name
  folder = "tmp/save-tests/#{name}"
  Save.folder = folder
  Save.slots.each { |slot| $vex.delete_file_if_exist slot }
  folder
end

def test_a_best_score_survives_the_next_start args, assert
  fresh_save_folder "survives"
  Save.store 12, 3
  Save.folder = "tmp/save-tests/survives"   # forgets what it knew, as a new start does
  assert.equal! Save.load_high_score, 12
  assert.equal! Save.load_games_played, 3
end

def test_writes_take_turns_and_never_overwrite_the_newest_good_file args, assert
  folder = fresh_save_folder "turns"
  Save.store 1, 1
  Save.store 2, 2
  Save.store 3, 3
  first, second = Save.slots.map { |slot| $vex.read_file slot }
  assert.true! first.include?("3 3 3"), "the third save goes to the first file again: #{first.inspect}"
  assert.true! second.include?("2 2 2"), "the second file keeps the save before: #{second.inspect}"
  Save.folder = folder
  assert.equal! Save.load_high_score, 3
end

def test_a_torn_or_edited_file_falls_back_to_the_other args, assert
  [
    ["torn", "ember-drift-save 1\n9 50 "],
    ["edited", "ember-drift-save 1\n9 50 9\n12345\n"],
    ["empty", ""],
    ["other", "not a save at all"]
  ].each do |name, spoiled|
    folder = fresh_save_folder name
    Save.store 7, 1
    Save.store 8, 2               # the newer save, in the second file
    $vex.write_file Save.slots[1], spoiled
    Save.folder = folder
    assert.equal! Save.load_high_score, 7, "#{name}: the older good file is used"
  end
end

def test_no_files_start_from_nothing args, assert
  fresh_save_folder "none"
  assert.equal! Save.load_high_score, 0
  assert.equal! Save.load_games_played, 0
end
