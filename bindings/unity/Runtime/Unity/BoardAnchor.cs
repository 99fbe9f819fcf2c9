// Places its GameObject on a board: several markers printed at known places
// on one sheet, tracked as one pose, which holds while a hand covers some of
// them. Name the board file in the Inspector (a path in StreamingAssets, the
// patterns it names beside it) and put the content under the anchor, in
// metres. The anchor sits at the board file's origin; LocalPoint says where a
// point of the board file lies under it. While the board is not seen the
// content is hidden.
//
// The pose comes as MarkerAnchor's does (see there): in
// MarkerTrackingCamera's local frame, turned into a world pose through that
// camera's transform.
using UnityEngine;

namespace Tobrel
{
    [AddComponentMenu("UnityTobrel/Board Anchor")]
    public sealed class BoardAnchor : TrackedAnchor<BoardAnchor>
    {
        [Tooltip("The board file: a path in StreamingAssets (or a full path); its pattern files beside it")]
        public string boardFile = "board.dat";

        [Tooltip("Metres per unit of the board file: 0.001 for a file in millimetres")]
        public float boardUnit = 0.001f;

        [Tooltip("Boards fitted to fewer of their markers than this are not taken")]
        public int minMarkers = 1;

        /// <summary>The library's result the pose was made from (in the board file's unit).</summary>
        public BoardPose Board { get; private set; }

        /// <summary>Where a point of the board file (x, y on the sheet, z out of it, in the board
        /// file's unit) lies in this anchor's local frame, for content on one place of the
        /// board, in metres: boardUnit times (x, z, y) with NormalUp and (-x, y, z) with
        /// MarkerAxes for the picture shown plainly; x changes sign when it is shown
        /// mirrored.</summary>
        public Vector3 LocalPoint(Vector3 boardPoint)
        {
            return FacePoint(boardPoint, boardUnit);
        }

        protected override void Follow()
        {
            BoardPose? seen = Seen();
            if (seen == null)
            {
                SetTracked(false);
                return;
            }
            Board = seen.Value;
            Place(Board.Position, Board.Rotation, boardUnit);
        }

        private BoardPose? Seen()
        {
            if (tracking == null || !(boardUnit > 0f)) return null;
            int id = tracking.BoardId(boardFile);
            if (id < 0) return null;
            BoardPose? pose = tracking.Board(id);
            return pose.HasValue && pose.Value.UsedCount >= minMarkers ? pose : null;
        }
    }
}
