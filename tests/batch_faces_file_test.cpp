// The faces file: what it keeps through writing and reading, and the errors of a file that
// cannot be used (each naming the file and the entry).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "batch/faces_file.h"

namespace gizlova {
namespace {

namespace fs = std::filesystem;

// Only photos[1], b.jpg, varies: `faces` is pasted inside its array and `extra` directly after its
// "reviewed" member, so a non-empty `extra` must begin with a comma. photos[0] stays valid and
// empty, which makes a wrong photo index in an error message show up. Both photos are 100x80, the
// limits that the box cases are measured against.
std::string photo_json(const std::string& faces, const std::string& extra = "") {
    return R"({"version": 1, "settings": {"method": "hybrid"}, "photos": [)"
           R"({"path": "a.jpg", "width": 100, "height": 80, "reviewed": false, "faces": []},)"
           R"({"path": "b.jpg", "width": 100, "height": 80, "reviewed": true)" +
           extra + R"(, "faces": [)" + faces + "]}]}";
}

TEST(FacesFile, KeepsEveryMemberThroughWritingAndReading) {
    FacesFile file;
    file.method = DetectionMethod::Hybrid;
    file.settings.strength = 40;
    file.settings.margin = 0.2;
    file.photos.push_back({"a/b.jpg",
                           640,
                           480,
                           true,
                           {{{1, 2, 30, 40}, FaceSource::MediaPipe, 0.934, true},
                            {{0, 0, 640, 480}, FaceSource::Haar, std::nullopt, false},
                            {{5, 6, 7, 8}, FaceSource::Manual, std::nullopt, true},
                            {{9, 9, 19, 19}, FaceSource::Thorough, 0.75, true}}});
    file.photos.push_back({"/abs/ç.png", 10, 10, false, {}});
    file.model_sha256 = std::string(64, 'a');

    const FacesFile back = parse_faces_file(faces_file_json(file), "f.json");
    EXPECT_EQ(back.photos, file.photos);
    // The record of what found the faces: the program and the face model.
    EXPECT_EQ(back.model_sha256, file.model_sha256);
    EXPECT_NE(faces_file_json(file).find("\"program\": \"Gizlova v" GIZLOVA_VERSION "\""), std::string::npos);
    EXPECT_EQ(parse_faces_file(photo_json(""), "f.json").model_sha256, "");
    EXPECT_EQ(back.method, DetectionMethod::Hybrid);
    EXPECT_EQ(back.settings.strength, 40);
    EXPECT_DOUBLE_EQ(back.settings.margin, 0.2);
    // The score is null where the detector gives none, so a script can tell it apart from 0.
    EXPECT_NE(faces_file_json(file).find("\"score\": null"), std::string::npos);
    // Members a later version adds are passed over.
    EXPECT_EQ(parse_faces_file(photo_json(R"({"x1": 1, "y1": 1, "x2": 5, "y2": 5, "source": "manual",)"
                                          R"( "score": null, "treat": true, "label": "x"})",
                                          R"(, "taken": "2026")"),
                               "f.json")
                  .photos[1]
                  .faces.size(),
              1u);
}

TEST(FacesFile, RefusesAFileItCannotUseNamingTheFileAndTheEntry) {
    const std::string face = R"("source": "mediapipe", "score": 0.9, "treat": true)";
    struct Case {
        std::string text;
        std::string says;  // a part of the message besides the file's name
    };
    const Case cases[] = {
        {"{\"version\": 1, \"photos\": [", "JSON değil"},
        {"[1, 2]", "JSON bir nesne değil"},
        {R"({"version": 2, "photos": []})", "kök: \"version\" 1 olmalı"},
        {R"({"photos": []})", "kök: \"version\" eksik"},
        {R"({"version": 1})", "kök: \"photos\" eksik"},
        {photo_json(R"({"x1": 10, "y1": 10, "x2": 101, "y2": 20, )" + face + "}"),
         "photos[1] (b.jpg) faces[0]: kutu fotoğrafın dışına taşıyor"},
        {photo_json(R"({"x1": -1, "y1": 10, "x2": 20, "y2": 20, )" + face + "}"),
         "photos[1] (b.jpg) faces[0]: kutu fotoğrafın dışına"},
        {photo_json(R"({"x1": 30, "y1": 10, "x2": 20, "y2": 20, )" + face + "}"),
         "faces[0]: kutunun boyu sıfır ya da eksi"},
        {photo_json(R"({"x1": 1, "y1": 1, "x2": 2, "y2": 2, "source": "mediapipe", "treat": true})"),
         "faces[0]: \"score\" eksik"},
        {photo_json(R"({"x1": 1, "y1": 1, "x2": 2, "y2": 2.5, )" + face + "}"), "\"y2\" bir tam sayı olmalı"},
        {photo_json(R"({"x1": 1, "y1": 1, "x2": 2, "y2": 2, "source": "eye", "score": null, "treat": true})"),
         "bilinmeyen kaynak: \"eye\""},
        {photo_json(R"({"x1": 1, "y1": 1, "x2": 2, "y2": 2, "source": "haar", "score": null, "treat": "yes"})"),
         "\"treat\" true ya da false olmalı"},
        {R"({"version": 1, "photos": [{"path": "a.jpg", "height": 8, "reviewed": false, "faces": []}]})",
         "photos[0] (a.jpg): \"width\" eksik"},
        {R"({"version": 1, "model_sha256": "ABC", "photos": []})", "kök: \"model_sha256\" 64 küçük onaltılık"},
    };
    for (const Case& c : cases) {
        try {
            parse_faces_file(c.text, "/tmp/inceleme.json");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("/tmp/inceleme.json"), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
}

TEST(FacesFile, PathsResolveAgainstTheFilesFolderAndAreStoredToResolveBack) {
    EXPECT_EQ(resolve_photo_path("/r/review/faces.json", "../photos/a.jpg"), "/r/photos/a.jpg");
    EXPECT_EQ(resolve_photo_path("/r/review/faces.json", "/elsewhere/a.jpg"), "/elsewhere/a.jpg");
    EXPECT_EQ(resolve_photo_path("faces.json", "a.jpg"), "a.jpg");
    // A photo given relative to the working folder is stored relative to the file's folder.
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(stored_photo_path("review/faces.json", "photos/a.jpg"), "../photos/a.jpg");
    EXPECT_EQ(resolve_photo_path((cwd / "review/faces.json").string(),
                                 stored_photo_path("review/faces.json", "photos/a.jpg")),
              (cwd / "photos/a.jpg").string());
    EXPECT_EQ(stored_photo_path("review/faces.json", "/abs/a.jpg"), "/abs/a.jpg");
}

TEST(FacesFile, ReadsAndWritesFilesWithTheirErrorsNamingThem) {
    const fs::path dir = fs::temp_directory_path() / ("gizlova_faces_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "faces.json").string();
    FacesFile file;
    file.photos.push_back({"a.jpg", 4, 4, false, {{{0, 0, 4, 4}, FaceSource::Manual, std::nullopt, true}}});
    write_faces_file(path, file);
    EXPECT_EQ(read_faces_file(path).photos, file.photos);
    EXPECT_THROW(read_faces_file((dir / "missing.json").string()), Error);
    try {
        read_faces_file(dir.string());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(dir.string()), std::string::npos);
    }
    fs::remove_all(dir);
}

// The caller decides by the error's kind: a file it could not read is trouble of the disk, one
// that is not a faces file is the file's fault; either names the file.
TEST(FacesFile, ErrorsSayTheirKindAndTheFile) {
    const fs::path dir = fs::temp_directory_path() / ("gizlova_faces_kind_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream((dir / "broken.json").string()) << "{\"version\": 1,";
    const struct {
        std::string path;
        ErrorKind kind;
    } cases[] = {{(dir / "missing.json").string(), ErrorKind::Io},
                 {(dir / "broken.json").string(), ErrorKind::BadInput},
                 {dir.string(), ErrorKind::BadInput}};
    for (const auto& c : cases) {
        try {
            read_faces_file(c.path);
            ADD_FAILURE() << c.path;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.path;
            EXPECT_EQ(e.path(), c.path);
        }
    }
    fs::remove_all(dir);
}

// A member named twice, or a photo listed twice (by the same path or a path that folds to it),
// leaves which one counts to chance: the file is refused, naming the entries.
TEST(FacesFile, RefusesRepeatedMembersAndPhotosListedTwice) {
    const std::string face =
        R"({"x1": 1, "y1": 1, "x2": 5, "y2": 5, "source": "manual", "score": null, "treat": true})";
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {R"({"version": 1, "version": 1, "photos": []})", "1. satır: \"version\" aynı nesnede ikinci kez var"},
        {"{\"version\": 1, \"photos\": [\n{\"path\": \"a.jpg\", \"path\": \"b.jpg\", \"width\": 9, \"height\": 9, "
         "\"reviewed\": false, \"faces\": []}]}",
         "2. satır: \"path\" aynı nesnede ikinci kez var"},
        {photo_json(
             R"({"x1": 1, "y1": 1, "x2": 5, "y2": 5, "source": "manual", "score": null, "treat": false, "treat": true})"),
         "\"treat\" aynı nesnede ikinci kez var"},
        // An escaped name is the same name.
        {R"({"version": 1, "photos": [], "\u0070hotos": []})", "\"photos\" aynı nesnede ikinci kez var"},
        {R"({"version": 1, "photos": [{"path": "a.jpg", "width": 9, "height": 9, "reviewed": false, "faces": []},)"
         R"({"path": "./a.jpg", "width": 9, "height": 9, "reviewed": true, "faces": [)" +
             face + "]}]}",
         "photos[0] ve photos[1] aynı fotoğraf: ./a.jpg"},
        {R"({"version": 1, "photos": [{"path": "x/../a.jpg", "width": 9, "height": 9, "reviewed": false, "faces": []},)"
         R"({"path": "a.jpg", "width": 9, "height": 9, "reviewed": false, "faces": []}]})",
         "photos[0] ve photos[1] aynı fotoğraf"},
    };
    for (const auto& c : cases) {
        try {
            parse_faces_file(c.text, "/tmp/inceleme.json");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("/tmp/inceleme.json"), std::string::npos) << e.what();
        }
    }
    // The same names in different objects are no repeat.
    EXPECT_EQ(parse_faces_file(photo_json(face + "," + face), "f.json").photos[1].faces.size(), 2u);
}

// The photo's SHA-256 and a name whose bytes are not UTF-8 come back exactly; a file without a
// hash (an older one) still reads.
TEST(FacesFile, KeepsThePhotosHashAndTheExactBytesOfItsName) {
    FacesFile file;
    const std::string latin1 = "tatil/caf\xe9.png";
    file.photos.push_back({latin1, 10, 10, false, {}, sha256_hex({'a', 'b', 'c'})});
    file.photos.push_back({"b.png", 10, 10, false, {}});
    EXPECT_EQ(file.photos[0].sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string json = faces_file_json(file);
    EXPECT_NE(json.find("\"path_base64\": \"dGF0aWwvY2Fm6S5wbmc=\""), std::string::npos) << json;
    const FacesFile back = parse_faces_file(json, "f.json");
    EXPECT_EQ(back.photos, file.photos);
    EXPECT_EQ(back.photos[0].path, latin1);
    EXPECT_TRUE(back.photos[1].sha256.empty());
    for (const std::string& bad : {std::string(R"("sha256": "ABC")"), std::string(R"("sha256": 5)")}) {
        EXPECT_THROW(parse_faces_file(photo_json("", ", " + bad), "f.json"), Error) << bad;
    }
    EXPECT_THROW(parse_faces_file(photo_json("", R"(, "path_base64": "%%%")"), "f.json"), Error);
}

// A FIFO would block the read forever and a device may never end: only a regular file is read,
// and never past the limit. Device nodes need root to be made.
TEST(FacesFile, ReadsOnlyRegularFilesAndNeverWithoutEnd) {
    const fs::path dir = fs::temp_directory_path() / ("gizlova_faces_dev_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> specials = {"/dev/zero"};
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    specials.push_back((dir / "fifo").string());
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    specials.push_back((dir / "link-to-fifo").string());
    if (::geteuid() == 0 && ::mknod((dir / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0)
        specials.push_back((dir / "zero").string());
    for (const std::string& path : specials) {
        try {
            read_faces_file(path);
            ADD_FAILURE() << "read " << path;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(path + ": düz bir dosya değil"), std::string::npos) << e.what();
        }
    }
    fs::remove_all(dir);
}

TEST(FacesFile, DetectorFacesTakeTheirSourceFromTheMethodAndStayInsideThePhoto) {
    const std::vector<ScoredFace> found = {{{-1, 2, 10, 12}, 0.8f},
                                           {{5, 5, 21, 15}, std::nullopt},
                                           {{20, 0, 30, 5}, std::nullopt}};
    const auto hybrid = review_faces_of(found, DetectionMethod::Hybrid, 20, 20);
    ASSERT_EQ(hybrid.size(), 2u);  // the third box lies wholly past the right edge
    EXPECT_EQ(hybrid[0].source, FaceSource::MediaPipe);
    EXPECT_EQ(hybrid[0].box, (FaceBox{0, 2, 10, 12}));
    EXPECT_NEAR(*hybrid[0].score, 0.8, 1e-6);
    EXPECT_EQ(hybrid[1].source, FaceSource::Haar);
    EXPECT_EQ(hybrid[1].box, (FaceBox{5, 5, 20, 15}));
    EXPECT_FALSE(hybrid[1].score);
    EXPECT_EQ(review_faces_of(found, DetectionMethod::Thorough, 20, 20)[1].source, FaceSource::Thorough);

    ReviewPhoto photo{"a.jpg", 20, 20, false, hybrid};
    photo.faces[0].treat = false;
    EXPECT_EQ(treated_faces(photo), (FaceList{{5, 5, 20, 15}}));
}

}  // namespace
}  // namespace gizlova
